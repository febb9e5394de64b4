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

// A program start whose child shares the caller's memory until it execs
// (clone with CLONE_VM|CLONE_VFORK on a stack of its own), so that its cost
// does not grow with the caller's size as a fork's copy of the page tables
// does. Everything the child needs is worked out in the parent and passed
// here: the child allocates nothing, writes no memory but its own stack, and
// makes async-signal-safe system calls only.
struct ProcSpawnPlan {
    const char* path = nullptr;
    const char* const* argv = nullptr;
    char* const* envp = nullptr;            // execve environment
    int flags = 0;                          // VPROC_* run flags (VPROC_DROP_CREDENTIALS is cred)
    const ProcCredentials* cred = nullptr;  // taken before exec when set
    bool refuse = false;                    // exit with failCode without running the program
    int failCode = 255;                     // exit status when the program cannot be started
    // Optional last step before the credentials and exec (popen's stream
    // set-up); it may read the caller's memory, never write it.
    void (*prepare)(const void* arg) = nullptr;
    const void* prepareArg = nullptr;
};

// Parent side: starts the plan. Without VPROC_DETACH returns the child's id
// (wait for it), or -1 with errno set. With VPROC_DETACH it returns once the
// detached grandchild has exec'd (or exited) and its intermediate has been
// reaped: 1 on success, -1 when the intermediate could not start it (logged
// with errno as a failed fork).
pid_t ProcSpawn(const ProcSpawnPlan& plan);

// Parent side: the environment the child gets: the caller's, or with
// VPROC_PATH_ONLY_ENV only its "PATH" entry (in keep, two slots).
char* const* ProcSpawnEnv(int flags, char* keep[2]);
