// Reporting of a run: the update log, the progress record and the message
// file. Failures of these never change the course of a run.
#pragma once

#include <cstddef>

inline constexpr const char kUPDTLogPath[] = "/var/log/veskupdate.log";
inline constexpr const char kUPDTProgressPath[] = "/tmp/update.progress";
inline constexpr const char kUPDTMessagePath[] = "/tmp/update.message";

// Appends "<local time>\t<text>" to the update log; a null text writes nothing.
void UPDTLog(const char* szText);
// As UPDTLog, into the given file.
void UPDTLogTo(const char* szPath, const char* szText);

// Writes the record "%c:%d:      " (value capped at 100) at the start of the
// progress file, without truncating it.
void UPDTSetProgress(char chStep, int iValue);
// Formats the progress record into buf (at least 24 bytes); returns its length.
int UPDTFormatProgress(char* buf, size_t cb, char chStep, int iValue);

// Writes text at the start of path under a non-blocking exclusive flock, never
// through a symbolic link. 0 written, -1 cannot open or create, -2 lock
// refused (after 20 retries of 337 us when blWait), -3 write failed.
[[nodiscard]] int UPDTWriteLockedFile(const char* szPath, const char* szText, bool blWait);
// As UPDTWriteLockedFile: iTimeoutMs -1 never waits, 0 waits the 20 retries,
// above 0 goes on waiting after them until that many ms have passed (logged
// when they pass without the lock).
[[nodiscard]] int UPDTWriteLockedFileWithin(const char* szPath, const char* szText, int iTimeoutMs);
// The last record of a run (success or failure): as UPDTSetProgress, but a
// reader holding the lock is waited for (up to a minute) instead of the
// record being dropped, since nothing would overwrite a lost last record.
void UPDTSetFinalProgress(char chStep, int iValue);

// Sets "extramsg" of the message file to the text, quoted. 1 written, -1
// failed, logged "Failed to VLIBCFileSetKeyValue" with the error slot under the
// caller's module and line. A symbolic link at the path is replaced, never
// followed.
#define UPDTSetExtraMessage(text) UPDTSetExtraMessageAt(kUPDTMessagePath, (text), kModule, __LINE__)
int UPDTSetExtraMessageAt(const char* szPath, const char* szText, const char* szModule, int iLine);
