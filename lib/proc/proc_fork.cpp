#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "file/file.h"
#include "proc/proc.h"
#include "proc/proc_child.h"
#include "raii.h"
#include "vlog.h"

extern char** environ;

static constexpr const char kModule[] = "proc_fork";

namespace {

// The reduced environment of a child. Written only in a forked child, which
// has its own copy of it; glibc's setenv copies an environment it did not
// allocate, so a later setenv in the child still works.
char* g_childEnv[2];

// Async-signal-safe: plain pointer work, no allocation.
void KeepOnlyPath() {
    char* path = nullptr;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) {
            path = *e;
            break;
        }
    }
    g_childEnv[0] = path;
    g_childEnv[1] = nullptr;
    environ = g_childEnv;
}

int WaitIntermediate(pid_t pid, int reportFd) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        if (errno == ECHILD) return 1;  // reaped by someone else: it did exit
        VSETERR(VERR_FORK);
        return -1;
    }
    if (VLIBCProcWaitStatus(status) == 0) return 1;
    int err = 0;
    if (::read(reportFd, &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
        errno = err;
        VLOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", err);
    }
    VSETERR(VERR_FORK);
    return -1;
}

}  // namespace

pid_t VLIBCProcFork(int flags) {
    (void)std::fflush(nullptr);

    UniqueFd reportRd, reportWr;
    if (flags & VPROC_DETACH) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            reportRd.reset(p[0]);
            reportWr.reset(p[1]);
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        VSETERR(VERR_FORK);
        return -1;
    }
    if (pid > 0) {
        if (!(flags & VPROC_DETACH)) return pid;
        reportWr.reset();
        return WaitIntermediate(pid, reportRd.get());
    }

    // Child, in this order; async-signal-safe calls only.
    const int report = reportWr.release();
    if (reportRd) (void)::close(reportRd.release());
    if (flags & VPROC_RESET_PRIORITY) (void)::setpriority(PRIO_PROCESS, 0, 0);
    if (flags & VPROC_PATH_ONLY_ENV) KeepOnlyPath();
    if (flags & (VPROC_RELEASE_LOCKS | VPROC_CLOSE_FDS)) VLIBCFileLockTableRelease();
    if (flags & VPROC_STDIO_NULL) (void)ProcStdioToNull(1 | 2 | 4);
    if (flags & VPROC_CLOSE_FDS) ProcCloseFrom3(report);
    if (flags & VPROC_DETACH) {
        // The intermediate may not log (syslog is not async-signal-safe):
        // it hands errno to the parent, which logs the failure.
        const pid_t mid = ::fork();
        if (mid < 0) {
            const int err = errno;
            if (report >= 0) (void)!::write(report, &err, sizeof err);
            ::_exit(255);
        }
        if (mid > 0) ::_exit(0);
        // Grandchild: give the intermediate the moment to exit, so that we
        // are re-parented before the caller's code runs.
        const struct timespec pause = {0, 1000};
        (void)::nanosleep(&pause, nullptr);
    }
    if (report >= 0) (void)::close(report);
    if (flags & VPROC_SETSID) (void)::setsid();
    if (flags & VPROC_CHDIR_ROOT) (void)!::chdir("/");
    return 0;
}
