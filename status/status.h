// update-status: what the files an update run leaves behind say about it.
// Read-only: nothing here writes the progress record, the message file or the
// update log, and the run lock is only asked about, never taken.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Paths under the root ("/" on the device, a copied tree with --root).
inline constexpr const char kUSProgressPath[] = "/tmp/update.progress";
inline constexpr const char kUSMessagePath[] = "/tmp/update.message";
inline constexpr const char kUSLogPath[] = "/var/log/veskupdate.log";
inline constexpr const char kUSRunLockPath[] = "/run/updater.lock";

// One progress record "%c:%d:" as the updater writes it at the start of the
// file (followed by blanks and, possibly, leftovers of a longer record).
struct USRecord {
    bool blPresent = false;  // the file exists
    bool blValid = false;    // it starts with a whole record
    int iErrno = 0;          // why it could not be read (blPresent and !blValid)
    char chStep = 0;         // "A", "P", "C", "R" or "S"
    int iValue = 0;
    char szRaw[32] = "";  // the record's text up to its second colon, printable
};

// Parses the bytes at the start of a progress file. true for a whole record:
// a step letter, ":", an optional "-", 1 to 10 digits within int, ":".
bool USParseRecord(const char* p, size_t n, USRecord* rec);

// Reads the record of path under a shared flock, as the writer expects (it
// takes the lock exclusively for each write, so a reader never sees half a
// record). The lock is held only for the read and never waited for long: the
// writer drops a record it cannot lock within about 7 ms.
void USReadRecord(const char* szPath, USRecord* rec);

// Opens a report file for reading, through a link only with blFollow, never
// blocking on a FIFO, only a regular file (EISDIR / EINVAL otherwise). The
// fd, or -1.
int USOpenReport(const char* szPath, bool blFollow);

// Asks whether an update run holds the run lock, without taking it (a
// starting run that found it taken would refuse). 1 held (its pid, 0 when the
// file does not name one), 0 free or no lock file, -1 cannot tell (errno).
int USRunLockHeld(const char* szPath, pid_t* pid);

enum class USState { None, Running, Interrupted, Succeeded, Failed, Unknown };
const char* USStateName(USState s);

// Words for a record: the stage and the step within it.
const char* USStageWords(char chStep);
// The step of an in-progress record (value >= 0), e.g. "P" 40: "boot images
// backed up; installing the new images".
const char* USStepWords(char chStep, int iValue);
// Where a record lies on one bar from 0 to 100 over all stages.
int USOverallPercent(char chStep, int iValue);

// The meaning of an exit status of the update run in the stage it failed
// (stage 0: any stage): what went wrong and what an operator can do next.
struct USExitMeaning {
    int iStatus;
    const char* szStages;  // letters the row applies to; "" any
    const char* szCause;
    const char* szAction;
};
// The row for the status in that stage, or null for a status the update run
// never gives.
const USExitMeaning* USExitMeaningFind(int iStatus, char chStage);
// Every row, in the order of the exit-status table.
const USExitMeaning* USExitMeanings(size_t* count);

// The value of "extramsg" in a message file's text ("extramsg=\"...\"", one
// pair of quotes removed, blanks trimmed). false when there is none.
bool USMessageText(const char* text, char* out, size_t cb);

// Replaces bytes a terminal or a JSON reader would trip over: control
// characters become "?", bytes that are not UTF-8 become U+FFFD.
void USPrintable(const char* in, size_t n, char* out, size_t cb);
