// The driver's command runner: composed command lines through the shell.
#include "updater_cmd.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "proc/child_status_keeper.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

bool UPDTFormatCmd(char* buf, size_t cb, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, cb, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= cb) {
        VLOG(LOG_ERR, "command line too long [%s]", fmt);
        return false;
    }
    return true;
}

int UPDTExecute(const char* szCmd) {
    if (!szCmd) return -1;
    // An ignored SIGCHLD inherited from the caller would make the shell's
    // status unknowable (system() reports -1).
    ChildStatusKeeper keeper;
    const int st = std::system(szCmd);
    int ret = -1;
    if (st != -1 && WIFEXITED(st)) ret = WEXITSTATUS(st);
    if (ret != 0) {
        VLOG_FN(LOG_ERR, "failed to execute cmd=[%s], ret = %d", szCmd, ret);
        return -1;
    }
    return 0;
}

int UPDTShellStatus(const char* szCmd) {
    if (!szCmd) return -1;
    const int st = std::system(szCmd);
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}
