#include <cstdlib>

#include "proc/child_status_keeper.h"
#include "proc/proc.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_system";

int VLIBCProcSystem(const char* szCmd) {
    // system(nullptr) asks whether a shell exists; no caller means that.
    if (!szCmd) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // An ignored SIGCHLD inherited from whoever started us would let the
    // kernel reap the shell, and system() would report -1 for any command.
    ChildStatusKeeper keeper;
    return VLIBCProcWaitStatus(std::system(szCmd));
}
