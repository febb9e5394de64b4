// Process execution: programs are started by path with an argument list,
// never through a shell. The program path becomes argument 0; execv is used,
// so there is no search along PATH.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>

// Run flags of VLIBCProcFork and VLIBCProcExecl. All but VPROC_DETACH and
// VPROC_DROP_CREDENTIALS act in the child right after the fork.
enum : int {
    VPROC_STDIO_NULL = 0x001,        // stdin, stdout, stderr on "/dev/null"
    VPROC_RELEASE_LOCKS = 0x002,     // the library lock table is emptied
    VPROC_CLOSE_FDS = 0x004,         // as 0x002, and descriptors 3.. are closed
    VPROC_PATH_ONLY_ENV = 0x008,     // environment cleared except "PATH"
    VPROC_CHDIR_ROOT = 0x010,        // working directory "/"
    VPROC_SETSID = 0x020,            // new session, no controlling terminal
    VPROC_DETACH = 0x040,            // double fork: the real child is re-parented
    VPROC_RESET_PRIORITY = 0x080,    // nice value 0
    VPROC_DROP_CREDENTIALS = 0x100,  // VLIBCProcExecl only: run as the program file's owner
    VPROC_DEFAULT = VPROC_RESET_PRIORITY | VPROC_SETSID | VPROC_CHDIR_ROOT | VPROC_PATH_ONLY_ENV |
                    VPROC_RELEASE_LOCKS | VPROC_STDIO_NULL,  // 0x0BB
};

// Runs path with up to four arguments (the first null ends the list) and the
// flags VPROC_DEFAULT, and waits for it. Results as VLIBCProcExecl.
[[nodiscard]] int VLIBCProcExec(const char* path, const char* arg1 = nullptr,
                                const char* arg2 = nullptr, const char* arg3 = nullptr,
                                const char* arg4 = nullptr);

// Runs path with the run flags and the arguments that follow (ended by a
// null) and waits for it. Returns the program's exit code 0-255; 255 also
// when the program could not be started (missing path, failed credential
// drop); -1 with VERR_CHILD when the fork or the wait failed or the program
// was killed by a signal. With VPROC_DETACH the result is 0 once the detached
// program has been started. A child-exit action that discards exit statuses
// (SIG_IGN or SA_NOCLDWAIT) is suspended for the call.
[[nodiscard]] int VLIBCProcExecl(const char* path, int flags, ...) __attribute__((sentinel));

// Runs szCmd through the shell ("/bin/sh -c") and waits for it: the one
// place a command line meets the shell. Returns the shell's exit code 0-255
// (127 when the shell could not find the command), -1 when the shell could
// not be started or waited for, or was killed by a signal; -1 with
// VERR_BAD_PARAM for a null command. Every value in szCmd must be quoted with
// ShellArg. A child-exit action that discards exit statuses is suspended for
// the call, as in VLIBCProcExecl.
[[nodiscard]] int VLIBCProcSystem(const char* szCmd);

// Decodes a wait status (of waitpid, system or VLIBCProcPclose): the exit
// code 0-255 when the child exited, -1 otherwise (killed by a signal,
// stopped, or a negative status such as the -1 of a failed wait).
[[nodiscard]] int VLIBCProcWaitStatus(int status);

// fork with the child set-up of the run flags. Returns the child's id in the
// parent, 0 in the child, -1 with VERR_FORK on failure. With VPROC_DETACH the
// parent gets 1 once the intermediate child exited with 0, else -1
// (VERR_FORK); only the re-parented grandchild returns 0.
[[nodiscard]] pid_t VLIBCProcFork(int flags);

// fork whose child has its standard streams on "/dev/null". Returns as fork;
// -1 on failure (logged).
[[nodiscard]] pid_t VLIBCProcForkCloseIO();

// Starts path with the arguments that follow (ended by a null) and a pipe to
// its output ("r") or its input ("w"). Mode letters: exactly one of "r" and
// "w"; "B" output and error to the pipe; "E" only error to the pipe, output to
// "/dev/null"; "e" the caller's end stays close-on-exec; "p" run as the
// program file's owner. Returns the stream, or null with VERR_BAD_PARAM
// (missing argument, bad mode), VERR_SYSTEM (pipe), VERR_OUT_OF_MEMORY,
// VERR_FORK or VERR_OPEN. A child that cannot start exits with 127.
// Close the stream only with VLIBCProcPclose.
[[nodiscard]] FILE* VLIBCProcPopen(const char* path, const char* mode, ...)
    __attribute__((sentinel));
// As VLIBCProcPopen with the whole argument vector (argument 0 included,
// ended by a null).
[[nodiscard]] FILE* VLIBCProcPopenv(const char* path, const char* mode, const char* const argv[]);

// Closes a stream of VLIBCProcPopen and waits for its program. Returns the
// raw wait status (exit code * 256 after a normal exit), 0 when the program
// was already reaped, -1 with VERR_BAD_PARAM (null) or VERR_NOT_CHILD_STREAM
// (not a stream of VLIBCProcPopen, then it is left open; or the wait failed).
int VLIBCProcPclose(FILE* stream);

// A stream of VLIBCProcPopen that is closed, and its program waited for, when
// the owner goes out of scope.
struct ProcPipeCloser {
    void operator()(FILE* stream) const { (void)VLIBCProcPclose(stream); }
};
using UniqueProcPipe = std::unique_ptr<FILE, ProcPipeCloser>;

// fgets that retries an interrupted read (at most 3 tries). Null with
// VERR_BAD_PARAM for a null buffer or stream or a size below 1. errno is
// left as it was before the call.
[[nodiscard]] char* VLIBCProcFgets(char* buffer, int size, FILE* stream);

// write that retries an interrupted call (at most 3 tries). -1 with
// VERR_BAD_PARAM for null data or a negative descriptor. errno is left as it
// was before the call.
[[nodiscard]] ssize_t VLIBCProcWrite(int fd, const void* data, size_t length);

// The process id in a pid file ("%u\n"); 0 when the file holds no number;
// -1 when path is null (VERR_BAD_PARAM) or the file cannot be opened
// (VERR_OPEN).
[[nodiscard]] int VLIBCProcPidFileRead(const char* path);

// Sends signo to the process named by a pid file. Returns 0, or -1 with
// VERR_BAD_PARAM (null path, negative signal), VERR_OPEN (no usable process
// id in the file) or VERR_SYSTEM (the signal could not be sent).
int VLIBCProcSignalByPidFile(const char* path, int signo);

// 1 when signal 0 can be sent to the process named by the pid file, else 0.
[[nodiscard]] int VLIBCProcAliveByPidFile(const char* path);
