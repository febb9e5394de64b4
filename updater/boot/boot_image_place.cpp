// Writing one file onto the boot partition or into the backup folder so that
// it is never torn.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot_image.h"
#include "raii.h"
#include "updater_cmd.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

int BootImageSyncPath(const char* szPath) {
    UniqueFd fd(::open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return -1;
    return ::fsync(fd.get()) == 0 ? 0 : -1;
}

namespace {

// True when szDir cannot take a file of szSrc's size while the old one stays.
bool NoRoomBeside(const char* szSrc, const char* szDir) {
    struct stat st;
    struct statvfs vfs;
    if (::stat(szSrc, &st) != 0 || ::statvfs(szDir, &vfs) != 0) return false;
    const unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) *
                                     static_cast<unsigned long long>(vfs.f_frsize);
    return avail < static_cast<unsigned long long>(st.st_size);
}

}  // namespace

int BootImagePlace(const char* szSrc, const char* szDir, const char* szName, char* szCmd,
                   size_t cbCmd) {
    char szDst[4096];
    char szTmp[4096];
    std::snprintf(szDst, sizeof szDst, "%s/%s", szDir, szName);
    if (!VLIBCFormatFit(szTmp, sizeof szTmp, "%s/.%s.new", szDir, szName)) return -1;
    if (!UPDTFormatCmd(szCmd, cbCmd, "/bin/cp -f -- %s %s", ShellArg(szSrc).c_str(),
                       ShellArg(szTmp).c_str()))
        return -1;
    if (UPDTExecute(szCmd) != 0) {
        (void)::unlink(szTmp);
        if (!NoRoomBeside(szSrc, szDir)) return -1;
        // The complete backup (or, for the backup itself, the partition) holds
        // the old content while this copy runs.
        VLOG(LOG_ERR, "no room in %s for the new %s beside the old one: written in place", szDir,
             szName);
        if (!UPDTFormatCmd(szCmd, cbCmd, "/bin/cp -f -- %s %s", ShellArg(szSrc).c_str(),
                           ShellArg(szDst).c_str()))
            return -1;
        if (UPDTExecute(szCmd) != 0) return -1;
        if (BootImageSyncPath(szDst) != 0) {
            VLOG(LOG_ERR, "fsync %s fail [%m]", szDst);
            return -1;
        }
        return 0;
    }
    // On the device before it takes the name, and the name on the device
    // before anything further happens.
    if (BootImageSyncPath(szTmp) != 0) {
        VLOG(LOG_ERR, "fsync %s fail [%m]", szTmp);
        (void)::unlink(szTmp);
        return -1;
    }
    if (::rename(szTmp, szDst) != 0) {
        VLOG(LOG_ERR, "rename %s to %s fail [%m]", szTmp, szDst);
        (void)::unlink(szTmp);
        return -1;
    }
    if (BootImageSyncPath(szDir) != 0) {
        VLOG(LOG_ERR, "fsync %s fail [%m]", szDir);
        return -1;
    }
    return 0;
}
