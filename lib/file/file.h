// Key/value configuration files, small file utilities and the library's
// per-thread file locks.
//
// File format shared by every reader and writer here: "\n"-ended lines (the
// last one may lack it); ";" or "#" in the first column makes a comment; a
// key line holds "=", its key is the trimmed text before the first "=" and its
// value the trimmed text after it (trimming drops blanks, then one enclosing
// pair of double quotes); a line holding only the key is an occurrence of the
// key without a value. Sections are seen only by VLIBCFileEnumSection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SzList;
struct SzHash;

// Flags of VLIBCFileGetKeyValue.
enum : int {
    VFILE_LAST_MATCH = 0x1,  // the last occurrence of the key wins (default: the first)
};

// Flags of VLIBCFileLineMatch and VLIBCFileEnumDir.
enum : int {
    VFILE_MATCH_PREFIX = 0x2,    // the text starts with the pattern
    VFILE_MATCH_SUFFIX = 0x4,    // the text (up to its last "\n") ends with the pattern
    VFILE_ENUM_DIR = 0x40,       // VLIBCFileEnumDir: directories
    VFILE_ENUM_REGULAR = 0x80,   // VLIBCFileEnumDir: regular files
    VFILE_MATCH_NOCASE = 0x400,  // compare upper-cased copies
};

// Copies the trimmed value of key into buf (cb bytes). Returns the value's
// length plus one; 0 when the key has no value in the file
// (VERR_KEY_NOT_FOUND); -1 on error: VERR_BAD_PARAM (null path or key,
// negative flags, null buf with cb != 0), VERR_OPEN, VERR_VALUE_TOO_LONG (the
// value does not fit; buf is not written). buf null with cb 0 only measures.
[[nodiscard]] int VLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int cb,
                                       int flags);

// Sets key to value: the first occurrence is replaced by the entry, later ones
// are dropped, a missing key is appended, a missing file is created with the
// one entry. The entry is printed with fmt (key, then value); null means
// "%s=%s\n". The file is rewritten through "<path>.XXXXXX" and a rename, keeping
// its owner, group and mode, and the directory is synced after the rename
// (VLIBCFileReplaceAtomic); on failure the file is unchanged and no temporary
// file is left, except when only that directory sync failed (VERR_WRITE, the
// new file in place). Returns 1, or -1 with VERR_BAD_PARAM, VERR_OPEN,
// VERR_STAT, VERR_WRITE or VERR_RENAME.
[[nodiscard]] int VLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                                       const char* fmt);

// 1 when the value of key equals expected ignoring ASCII case, 0 when it
// differs, dflt when the key is absent, 0 when the lookup fails (missing file,
// value of 512 bytes or more) or an argument is null (VERR_BAD_PARAM).
[[nodiscard]] int VLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected,
                                         int dflt);

// Appends the name of every "[name]" section header to *pList. Returns the
// list's count, or -1: VERR_BAD_PARAM, VERR_OPEN, a header line longer than
// 1023 bytes (no code), a failed append.
[[nodiscard]] int VLIBCFileEnumSection(const char* path, SzList** pList);

// 1 when path names an existing regular file (links followed), else 0.
[[nodiscard]] int VLIBCFileIsRegular(const char* path);

// 0 when a regular file exists (left untouched) or an empty one was created;
// -1 with VERR_BAD_PARAM or VERR_OPEN.
[[nodiscard]] int VLIBCFileTouch(const char* path);

// 1 when line is a key line, or a bare key line, of key; else 0 (null
// argument: VERR_BAD_PARAM). Cuts line apart: pass a copy.
[[nodiscard]] int VLIBCFileLineKeyMatch(char* line, const char* key);

// Appends the file's lines, each with its newline, to *pList; a line longer
// than 1023 bytes becomes several items. 0, or -1 with VERR_BAD_PARAM,
// VERR_OPEN, a failed append or a read error.
[[nodiscard]] int VLIBCFileReadLines(const char* path, SzList** pList);

// Puts the key/value pairs of path, split at the first of delims, into *pHash.
// wanted null or empty: every pair, the last occurrence winning; otherwise
// only the wanted keys, each at its first occurrence, reading stops when all
// are found. Returns the hash's entry count, or -1 with VERR_BAD_PARAM,
// VERR_OUT_OF_MEMORY, VERR_OPEN or the failure of the wanted list's copy.
[[nodiscard]] int VLIBCFileGetKeys(const char* path, const SzList* wanted, SzHash** pHash,
                                   const char* delims);

// 1 when text matches pattern (VFILE_MATCH_* flags; default: pattern anywhere
// in text), else 0. A text starting with ";" or "#" never matches. Null
// argument or negative flags: VERR_BAD_PARAM, 0.
[[nodiscard]] int VLIBCFileLineMatch(const char* text, const char* pattern, int flags);

// Appends the names of the entries of dir that are directories
// (VFILE_ENUM_DIR) and/or regular files (VFILE_ENUM_REGULAR; neither flag:
// both) and, with a pattern, match it by VLIBCFileLineMatch(name, pattern,
// flags). Returns the list's count, or -1 with VERR_BAD_PARAM, VERR_OPEN or a
// failed append.
[[nodiscard]] int VLIBCFileEnumDir(const char* dir, const char* pattern, SzList** pList, int flags);

// File locks. A request is a mask of lock kinds (VFILE_LOCK_*) or'ed with the
// lock operation in its low four bits (VFILE_LOCK_SH or VFILE_LOCK_EX, plus
// VFILE_LOCK_NB).
enum : uint32_t {
    VFILE_LOCK_SH = 0x1,
    VFILE_LOCK_EX = 0x2,
    VFILE_LOCK_NB = 0x4,
    VFILE_LOCK_OP_MASK = 0xF,

    VFILE_LOCK_PW = 0x10,
    VFILE_LOCK_GR = 0x20,
    VFILE_LOCK_SMB = 0x40,
    VFILE_LOCK_RC = 0x80,
    VFILE_LOCK_HOST = 0x100,
    VFILE_LOCK_EXPORTS = 0x200,
    VFILE_LOCK_NW = 0x400,
    VFILE_LOCK_VESKINFO = 0x800,
    VFILE_LOCK_APPLE = 0x1000,
    VFILE_LOCK_SNMP = 0x2000,
    VFILE_LOCK_WIN = 0x4000,
    VFILE_LOCK_TAPEBKP = 0x8000,
    VFILE_LOCK_CONNECT = 0x10000,
    VFILE_LOCK_USBIDMAP = 0x20000,
    VFILE_LOCK_DUSERUID = 0x40000,
    VFILE_LOCK_DUSERGID = 0x80000,
    VFILE_LOCK_FSTAB = 0x100000,
    VFILE_LOCK_HOTSWAP = 0x200000,
    VFILE_LOCK_SPACE = 0x400000,
    VFILE_LOCK_TTYS1 = 0x800000,
    VFILE_LOCK_SRVMGR = 0x1000000,
    VFILE_LOCK_VESKMOUNT = 0x2000000,
    VFILE_LOCK_LUNBKPTASK = 0x4000000,
    VFILE_LOCK_LUNBKP_ENV = 0x8000000,
    VFILE_LOCK_PKG = 0x10000000,
    VFILE_LOCK_FTP_CURRLOG = 0x20000000,
    VFILE_LOCK_SSHD_REFERNCE = 0x40000000,
    VFILE_LOCK_SFTP_CURRLOG = 0x80000000,
};

// Takes the locks of the request's kinds for this thread, in table order.
// A kind this thread already holds only gains a hold; asking exclusively
// (non-blocking) for a kind held shared non-blocking fails at once. A busy
// lock is retried every 50 ms for up to `seconds` (0: no retry, -1: forever).
// Returns 0, or -1 with VERR_OPEN (a lock file cannot be created; its
// directory is never created), VERR_LOCK (not obtained in time) or
// VERR_BAD_PARAM (an operation other than shared or exclusive, optionally
// non-blocking).
[[nodiscard]] int VLIBCFileLock(uint32_t request, int seconds);

// Drops one hold of every kind in mask this thread holds, releasing the lock
// with the last. Returns 0, or -1 with VERR_UNLOCK.
int VLIBCFileUnlock(uint32_t mask);

// Internal to the lock operations and to process execution. Lock files live
// in "/run/vesksdk/lock/", one per row.
inline constexpr int kLockTableRows = 28;

struct LockTableRow {
    FILE* fp;  // open lock file; null when not held
    const char* szPath;
    uint32_t bit;    // kind bit
    int32_t nCount;  // hold count
    int32_t nMode;   // lock operation the lock was taken with
};

struct LockTable {
    LockTableRow rgRow[kLockTableRows];
};

// The calling thread's lock table.
LockTable* VLIBCFileLockTableGet();
// Creates every missing lock file (empty, mode 0444), never the directory.
// 0, or -1 with VERR_OPEN.
[[nodiscard]] int VLIBCFileLockCheckDir();

// Empties this thread's library lock table: every held lock file is closed and
// its hold count cleared. Used by a freshly forked child that must not keep the
// parent's locks.
void VLIBCFileLockTableRelease();

// Writes all n bytes of p to fd, going on after an interrupted or short
// write. True when everything was written; false with VERR_BAD_PARAM
// (negative fd, null p with n > 0) or VERR_WRITE (errno from write; ENOSPC
// when write took nothing), some bytes possibly written.
[[nodiscard]] bool VLIBCFileWriteAll(int fd, const void* p, size_t n);

// Steps of VLIBCFileReplaceAtomic, in their order; *pStep names the one that
// failed.
enum : int {
    VFILE_REPLACE_NONE = 0,
    VFILE_REPLACE_CREATE,    // the temporary file could not be made
    VFILE_REPLACE_WRITE,     // the writer failed
    VFILE_REPLACE_OWNER,     // fchown
    VFILE_REPLACE_MODE,      // fchmod
    VFILE_REPLACE_SYNC,      // fsync of the new file
    VFILE_REPLACE_CLOSE,     // close of the new file
    VFILE_REPLACE_RENAME,    // rename over the target
    VFILE_REPLACE_DIR_SYNC,  // the new file is in place; its directory was not synced
};

// How VLIBCFileReplaceAtomic makes the new file.
struct VFileReplaceOptions {
    mode_t createMode = 0600;            // of the temporary file (the umask applies)
    int mode = -1;                       // >= 0: set exactly (fchmod) before the rename
    uid_t uid = static_cast<uid_t>(-1);  // owner and group set (fchown) before the
    gid_t gid = static_cast<gid_t>(-1);  // rename when either is not -1
    int openFlags = 0;                   // more flags for the temporary file (O_SYNC)
};

// Writes the whole new content to fd; false (errno set) on failure.
using VFileWriter = bool (*)(int fd, void* ctx);

// Replaces path in one step: a temporary file "<path>.XXXXXX" in the same
// directory (random name, created exclusively, close-on-exec, never through
// a link) gets the content from write, then owner and mode, is synced and
// closed, and is renamed over path (a link at path is replaced, not
// followed); last the directory is synced so that the rename survives a
// power cut. Readers see the old file or the new one, never a mix. Returns 0;
// or -1 with errno and *pStep (may be null) set to the failed step and
// VERR_BAD_PARAM (no path or writer), VERR_OPEN (create), VERR_RENAME
// (rename), VERR_WRITE (owner, mode, sync, close, directory sync) or, after
// the writer failed, whatever code the writer set. Before the rename a failure removes the
// temporary file and leaves path as it was; only VFILE_REPLACE_DIR_SYNC comes after it.
[[nodiscard]] int VLIBCFileReplaceAtomic(const char* path, const VFileReplaceOptions& opts,
                                         VFileWriter write, void* ctx, int* pStep);
