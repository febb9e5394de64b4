// Post-action of updates from old systems: a dump of every PostgreSQL
// database, which the new system's database cannot read in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file/fixed_file.h"
#include "raii.h"
#include "updater.h"
#include "updater_paths.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

// Every line ends with a blank before its line feed; the two indented lines
// start with a tab. The old systems' upgrade path expects exactly these bytes.
const char kUPDTPgDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/vesk/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
const size_t kUPDTPgDumpScriptLen = sizeof kUPDTPgDumpScript - 1;

namespace {

constexpr const char kScriptPath[] = "/tmp/.@DDPGDUMP.sh";
// Systems up to this build keep their databases in the old on-disk format.
constexpr long kLastOldPgBuild = 5873;

// Removes whatever is at the path: a file, a link, or an empty directory.
void RemovePath(const char* szPath) {
    if (::unlink(szPath) != 0 && (errno == EISDIR || errno == EPERM)) (void)::rmdir(szPath);
}

// 0 when the dump ran and exited with 0.
int RunDumpScript() {
    if (UPDTWritePgDumpScript(kScriptPath) != 0) return -1;
    struct stat st;
    if (::lstat(kScriptPath, &st) != 0 || VLIBCProcExec("/bin/sh", kScriptPath) != 0) {
        VLOG(LOG_ERR, "failed to dump database[0x%04X %s:%d]", VERR_ARGS);
        return -1;
    }
    (void)::unlink(kScriptPath);
    return 0;
}

}  // namespace

int UPDTWritePgDumpScript(const char* szPath) {
    // The script runs as root from a directory everybody may write to: it is
    // made afresh, never through a link, and only root may touch it.
    UniqueFd fd(VLIBCFixedFileCreate(szPath, 0700));
    if (!fd || ::fchmod(fd.get(), 0700) != 0 ||
        !VLIBCFileWriteAll(fd.get(), kUPDTPgDumpScript, kUPDTPgDumpScriptLen) ||
        ::close(fd.release()) != 0) {
        VLOG(LOG_ERR, "failed to create script for upgrading PostgreSQL [%m]");
        return -1;
    }
    return 0;
}

void UPDTPgDumpPostAction() {
    char szBuild[256] = "";
    if (VLIBCFileGetKeyValue(kUPDTVersionPath, "buildnumber", szBuild, sizeof szBuild, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get build number");
    } else if (std::strtol(szBuild, nullptr, 10) > kLastOldPgBuild) {
        (void)::unlink(kScriptPath);
        return;
    } else if (RunDumpScript() == 0) {
        return;
    }
    // A failed dump leaves the database for the new system to convert; the
    // update itself goes on.
    RemovePath(kScriptPath);
    VLOG(LOG_ERR, "Failed to dump pgsql database.");
}
