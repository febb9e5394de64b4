#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "proc/child_status_keeper.h"
#include "proc/proc.h"
#include "proc/proc_child.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_execl";

namespace {

int RunAndWait(const char* path, int flags, const char* const* argv) {
    // Looked up before the start: the child may not call into the account database.
    ProcCredentials cred;
    const bool drop = (flags & VPROC_DROP_CREDENTIALS) != 0;
    // Unknown owner: the child exits with 255 without running the program.
    const bool credOk = !drop || ProcCredentialsLookup(path, &cred);

    // What the caller printed comes before what the program prints.
    (void)std::fflush(nullptr);
    char* keepEnv[2];
    ProcSpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.envp = ProcSpawnEnv(flags, keepEnv);
    plan.flags = flags & ~VPROC_DROP_CREDENTIALS;
    plan.cred = drop ? &cred : nullptr;
    plan.refuse = !credOk;
    plan.failCode = 255;

    ChildStatusKeeper keeper;
    const pid_t pid = ProcSpawn(plan);
    if (pid < 0) {
        VSETERR(VERR_CHILD);
        return -1;
    }
    // The detached program is not our child: the intermediate's clean exit
    // is all there is to wait for, and VLIBCProcFork did that.
    if (flags & VPROC_DETACH) return 0;

    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        if (errno == ECHILD) return 0;
        VSETERR(VERR_CHILD);
        return -1;
    }
    const int code = VLIBCProcWaitStatus(status);
    if (code < 0) VSETERR(VERR_CHILD);
    return code;
}

}  // namespace

int VLIBCProcExecl(const char* path, int flags, ...) {
    if (!path) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    UniqueMalloc<const char*[]> argv(ProcArgvFromVa(path, ap));
    va_end(ap);
    if (!argv) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    return RunAndWait(path, flags, argv.get());
}

int VLIBCProcExec(const char* path, const char* arg1, const char* arg2, const char* arg3,
                  const char* arg4) {
    return VLIBCProcExecl(path, VPROC_DEFAULT, arg1, arg2, arg3, arg4, nullptr);
}
