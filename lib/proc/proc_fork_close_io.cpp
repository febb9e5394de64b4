/*
 * Forks a child whose standard input, output and error all go to /dev/null; the parent gets the
 * child's id, or -1 on failure.
 */
#include <unistd.h>

#include "proc/proc.h"
#include "proc/proc_child.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_fork_close_io";

pid_t VLIBCProcForkCloseIO() {
    const pid_t pid = ::fork();
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
        VSETERR(VERR_FORK);
        return -1;
    }
    if (pid == 0) (void)ProcStdioToNull(1 | 2 | 4);
    return pid;
}
