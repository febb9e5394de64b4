// The driver's command runner: composed command lines through the shell.
#include "updater_cmd.h"

#include <cstdarg>

#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

bool UPDTFormatCmd(char* buf, size_t cb, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const bool fit = VLIBCFormatFitV(buf, cb, fmt, ap);
    va_end(ap);
    // The format is logged rather than the buffer, since a cut line could name another path than
    // the one meant.
    if (!fit) VLOG(LOG_ERR, "command line too long [%s]", fmt);
    return fit;
}

int UPDTExecute(const char* szCmd) {
    if (!szCmd) return -1;
    const int ret = VLIBCProcSystem(szCmd);
    // Any non-zero status, including a shell that did not run, becomes -1; the status itself only
    // reaches the log.
    if (ret != 0) {
        VLOG_FN(LOG_ERR, "failed to execute cmd=[%s], ret = %d", szCmd, ret);
        return -1;
    }
    return 0;
}
