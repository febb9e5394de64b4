// The hook runner: walks the pre- or post-update table and runs each row that
// applies to the running system in a child process of its own.
#include "hooks/updater_hook.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "proc/child_status_keeper.h"
#include "updater_paths.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_hook";

const UpdaterHookEntry PreHookTable[] = {
    {0, UPDTHookVMAnalyze, HOOK_TYPE_HARD},
    {0, UPDTHookHAUpdtPre, HOOK_TYPE_HARD},
    {0, UPDTHookHAPatchCheck, HOOK_TYPE_HARD},
    {0, UPDTHookHAInfoCopy, HOOK_TYPE_HARD},
    {23722, UpdateVeskPKIVaultKey, HOOK_TYPE_SOFT},
    {25000, UPDTHookKPTISync, HOOK_TYPE_HARD},
    {0, nullptr, HOOK_TYPE_SOFT},
};

const UpdaterHookEntry PostHookTable[] = {
    {0, UPDTHookVMRollback, HOOK_TYPE_HARD},
    {0, nullptr, HOOK_TYPE_SOFT},
};

int UpdaterHookForkAction(UpdaterHookAction action) {
    if (!action) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    ChildStatusKeeper keeper;
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        VLOG(LOG_ERR, "fork failed");
        return -1;
    }
    if (pid == 0) {
        // Nothing of the parent's may run twice: no exit handlers, no second
        // flush of inherited stdio buffers.
        ::_exit(action());
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A crashed action or a lost child is no success: a hard pre-hook that
    // did not finish its work must stop the upgrade flow.
    if (r < 0) {
        VLOG(LOG_ERR, "failed to wait for hook action, errno=%d", errno);
        return 255;
    }
    // Without WUNTRACED a child that did not exit was killed.
    const int code = VLIBCProcWaitStatus(status);
    if (code < 0) {
        VLOG(LOG_ERR, "hook action killed by signal %d", WTERMSIG(status));
        return 255;
    }
    return code;
}

int UpdaterHookRunEntry(const UpdaterHookEntry* entry, uint32_t uBuild) {
    if (!entry) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    if (entry->buildnumber != 0) {
        if (entry->buildnumber < uBuild) return 0;  // the running system is newer
        VLOG(LOG_ERR, "execute hook action for version: %d", static_cast<int>(entry->buildnumber));
    }
    const int err = UpdaterHookForkAction(entry->action);
    if (err != 0) {
        VLOG(LOG_ERR, "failed to execute action: %d", static_cast<int>(entry->buildnumber));
        return err;
    }
    return 0;
}

int UpdaterHookRunTable(int iMode, const UpdaterHookEntry* table, uint32_t uBuild) {
    if (!table) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    for (const UpdaterHookEntry* e = table; e->action; ++e) {
        const int err = UpdaterHookRunEntry(e, uBuild);
        if (err == 0) continue;
        if (iMode == 1) {
            if (e->type == HOOK_TYPE_HARD) {
                VLOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", err);
                return err;
            }
        } else {
            VLOG(LOG_ERR, "post-hook of version %d failed, err=%d",
                 static_cast<int>(e->buildnumber), err);
        }
    }
    return 0;
}

uint32_t UpdaterHookBuildNumberGet(const char* szPath) {
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(szPath, "buildnumber", szBuild, sizeof szBuild, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get buildnum from %s", szPath);
        szBuild[0] = '\0';
    }
    return static_cast<uint32_t>(static_cast<int>(std::strtol(szBuild, nullptr, 10)));
}

int UpdaterHookRun(int iMode) {
    const uint32_t uBuild = UpdaterHookBuildNumberGet(kUPDTVersionPath);
    return UpdaterHookRunTable(iMode, iMode == 1 ? PreHookTable : PostHookTable, uBuild);
}
