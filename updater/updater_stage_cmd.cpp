/*
 * Builds shell command lines in caller buffers, refusing truncation, and runs them, reducing the
 * wait status to an exit code.
 */
#include "updater_stage_cmd.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vlog.h"

static constexpr const char kModule[] = "updater";

bool UPDTFormatCmd(char* buf, size_t cb, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, cb, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length wanted, so a 20-character line in a 16-byte buffer gives
    // n=20 and is refused.
    if (n < 0 || static_cast<size_t>(n) >= cb) {
        VLOG(LOG_ERR, "command line too long [%s]", fmt);
        return false;
    }
    return true;
}

int UPDTShellStatus(const char* szCmd) {
    if (!szCmd) return -1;
    const int st = std::system(szCmd);
    // A failed launch and a command killed by a signal both give -1.
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}
