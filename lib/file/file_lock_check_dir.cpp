#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "file/file.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_lock_check_dir";

int VLIBCFileLockCheckDir() {
    for (const LockTableRow& row : VLIBCFileLockTableGet()->rgRow) {
        // Only a regular file itself counts: a link is never followed and a
        // FIFO never opened (opening one for writing would wait for a reader).
        struct stat st {};
        if (::lstat(row.szPath, &st) == 0) {
            if (S_ISREG(st.st_mode)) continue;
            VLOG(LOG_ERR, "%s is not a regular file", row.szPath);
            VSETERR(VERR_OPEN);
            return -1;
        }
        // The directory is the system's to make; only the files are ours.
        UniqueFd fd(::open(
            row.szPath,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0444));
        if (!fd && errno == EEXIST) continue;  // another process made it just now
        if (!fd) {
            VSETERR(VERR_OPEN);
            return -1;
        }
        // Lock files are only ever opened for reading; umask must not decide.
        if (::fchmod(fd.get(), 0444) != 0) VLOG(LOG_ERR, "fchmod failed, %m");
    }
    return 0;
}
