// Child set-up shared by the process operations. What the child needs is
// worked out in the parent: between fork and exec the child makes only
// async-signal-safe calls, because the parent may have other threads.
#pragma once

#include <sys/types.h>

#include <cstdarg>

// The user, group and supplementary groups of a program file's owner.
struct ProcCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    int count = 0;
    gid_t* groups = nullptr;  // malloc'd, count entries
    ProcCredentials() = default;
    ProcCredentials(const ProcCredentials&) = delete;
    ProcCredentials& operator=(const ProcCredentials&) = delete;
    ~ProcCredentials();
};

// Parent side: fills cred from the owner of the file at path. false when the
// file or its owner's account cannot be found.
bool ProcCredentialsLookup(const char* path, ProcCredentials* cred);

// Child side: takes the credentials. false when any step failed; the child
// must then exit without running the program.
bool ProcCredentialsApply(const ProcCredentials& cred);

// Child side: puts "/dev/null" (read-write) on the standard streams selected
// by the bits 1 (input), 2 (output), 4 (error). false when it cannot be opened.
bool ProcStdioToNull(int streams);

// Child side: closes every descriptor from 3 up to the open-file limit except
// keep (-1 for none).
void ProcCloseFrom3(int keep);

// Parent side: the argument vector {path, the texts of ap up to its null, null}
// in one malloc'd block (free() it), or null when the allocation failed. Reads
// ap to its end; the caller still owns va_end.
const char** ProcArgvFromVa(const char* path, va_list ap);
