// The run lock of the update run.
#include "updater_run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

int UPDTRunLockTake(UniqueFd* pFd, int* pPidHolder) {
    if (pPidHolder) *pPidHolder = 0;
    if (!pFd) {
        errno = EINVAL;
        return -1;
    }
    // "/run" is root's, but never follow a link or open a device or FIFO
    // someone put there.
    UniqueFd fd(::open(kUPDTRunLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }

    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however it grows
    if (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) {
        if (errno != EAGAIN && errno != EACCES) return -1;
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        // The kernel reports -1 as the pid of an open-file-description lock.
        if (pPidHolder && ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
            probe.l_pid > 0)
            *pPidHolder = probe.l_pid;
        if (pPidHolder && *pPidHolder == 0) {
            char szPid[32] = "";
            const ssize_t n = ::pread(fd.get(), szPid, sizeof szPid - 1, 0);
            if (n > 0) {
                szPid[n] = '\0';
                int pid = 0;
                if (std::sscanf(szPid, "%d", &pid) == 1 && pid > 0) *pPidHolder = pid;
            }
        }
        return 1;
    }

    char szPid[32];
    const int n = std::snprintf(szPid, sizeof szPid, "%d\n", static_cast<int>(::getpid()));
    // Only for readers' information: a failed write does not stop the run.
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), szPid, static_cast<size_t>(n), 0);
    *pFd = std::move(fd);
    return 0;
}
