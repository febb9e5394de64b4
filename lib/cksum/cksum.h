// Checksum lists: the "checksum.vesk" file that every trusted directory of
// images carries, its sample computation, its writer for a staged file, the
// cutting of sub-lists out of a package's list, and the check of a directory
// against its list.
//
// Format: "\n"-ended lines. An entry is five fields separated by blanks
// (spaces or tabs): CRC (at most 15 digits), size (at most 15), name relative
// to the directory (at most 255, no blanks), sample position (size plus the
// sample's offset, at most 15) and sample sum (at most 15); anything after
// field 5 is ignored. Fields 1 to 3 are the line "/usr/bin/cksum -o 3" prints.
// An optional last line "#[blanks]Veskcksum <sizes> <positions> <sums>" holds
// the totals of fields 2, 4 and 5 over the entries above it; nothing after it
// is read.
//
// Results are codes of the error space (VERR_*), returned and never recorded
// in the error slot: 0 success, VERR_OPEN, VERR_READ, VERR_WRITE, VERR_SEEK,
// VERR_STAT, VERR_EMPTY_PATH, VERR_OFFSET, VERR_CKSUM_MISMATCH, VERR_SYSTEM.
#pragma once

inline constexpr char kCksumListName[] = "checksum.vesk";

// The sample of one file. *plPosition in: negative to pick a new random
// offset (random(), never reseeded), else a field-4 value of a list (the
// offset is that minus the file's size). Out: *plPosition the offset actually
// sampled, *plSum the sum of up to four bytes there, *plSize the size. Links
// are not followed. Fixed values instead of a read: block device 117/2552,
// character device 130/1814, FIFO 51/1824 (size 0 each), empty file 0/2767,
// symbolic link offset/offset (size: the link's length). Returns 0,
// VERR_STAT, VERR_OFFSET (offset before the file's start), VERR_OPEN,
// VERR_SEEK or VERR_READ.
[[nodiscard]] int CksumSample(const char* szPath, long* plPosition, long* plSum, long* plSize);

// Writes "checksum.vesk" beside the regular file szPath with exactly one
// entry for it, replacing any old list. true on success; false (logged) when
// a step failed, cksum did not exit 0 or printed no complete line, the entry
// did not fit its 256 bytes, or the list was written short.
[[nodiscard]] bool CksumWriteEntry(const char* szPath);

// Checks szDir against the "checksum.vesk" in it; stops at the first bad
// entry and returns its code. strict: the list must end with a matching
// trailer. Otherwise a list passes when at least one entry was seen and
// every entry up to its end (or up to a matching trailer) passed. Uses
// "/tmp/cksum.tmp" for each entry's cksum output (made afresh, never
// through a link; left behind).
[[nodiscard]] int CksumCheckDir(const char* szDir, int strict);

// CksumCheckDir(szDir, 0); VERR_EMPTY_PATH for a null or empty name.
[[nodiscard]] int CksumVerifyDir(const char* szDir);

// 0 when szDir matches its checksum list, else -1 (logged).
[[nodiscard]] int VESKBootVerifyPatch(const char* szDir);

// Starts an assembled list at szList afresh: whatever is there (a link
// included) is removed, never followed, and an empty file is created.
// 0, or -1 (logged).
[[nodiscard]] int CksumSubListCreate(const char* szList);

// Sub-list extraction: appends to szList (made by CksumSubListCreate) every
// line of szSrcList that contains szName, compared without regard to case
// and read as a basic regular expression ("/bin/grep -i"; so "rd.gz" also
// takes a name that differs from it only at the dot). Returns grep's exit
// code (0 lines appended, 1 no line matched, 2 grep failed), or -1 (logged)
// when grep could not be run or szList could not be opened or written.
[[nodiscard]] int CksumSubListAppend(const char* szName, const char* szSrcList, const char* szList);

// Checks the one file szPath against the entry named szName in the list
// szList (the list need not lie beside the file): the CRC and size that
// "/usr/bin/cksum -o 3" prints must be the entry's fields 1 and 2. 0 when
// they match; VERR_OPEN when the list cannot be read; VERR_CKSUM_MISMATCH
// when they differ or the list has no entry of that name; VERR_STAT,
// VERR_SYSTEM when the file cannot be examined. Not logged.
[[nodiscard]] int CksumCheckFile(const char* szList, const char* szPath, const char* szName);
