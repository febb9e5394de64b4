#include <fcntl.h>
#include <sys/stat.h>

#include "file/file.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_lock_check_dir";

int VLIBCFileLockCheckDir() {
    for (const LockTableRow& row : VLIBCFileLockTableGet()->rgRow) {
        if (VLIBCFileIsRegular(row.szPath)) continue;
        // The directory is the system's to make; only the files are ours.
        UniqueFd fd(::open(row.szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0444));
        if (!fd) {
            VSETERR(VERR_OPEN);
            return -1;
        }
        // Lock files are only ever opened for reading; umask must not decide.
        if (::fchmod(fd.get(), 0444) != 0) VLOG(LOG_ERR, "fchmod failed, %m");
    }
    return 0;
}
