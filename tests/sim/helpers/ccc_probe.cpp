// Drives the VM cluster operations and hooks inside a simulated device. The
// arguments are steps, run in order; each prints one line:
//
//   CCCIsRunning | CCCIsIncompatibleUpgrading | CCCCheckCompatibility |
//   CCCUpgradePreHardCheck | CCCUpgradePreSoftCheck | CCCUpgradePrepare |
//   CCCUpgradePrepareRollback | UPDTHookVMAnalyze | UPDTHookVMRollback   "<step>=R"
//   CCCShutdownGuests                                                    "CCCShutdownGuests"
//   effective UID GID   set the effective ids only (real and saved stay)  "effective rc=R"
//   all UID GID         set real, effective and saved ids                 "all rc=R"
//   ids                 "ids euid=U egid=G"
//
// Exit status 0, or 2 for a bad step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ccc/ccc.h"
#include "hooks/updater_hook.h"

namespace {

struct Op {
    const char* name;
    int (*fn)();
};

const Op kOps[] = {
    {"CCCIsRunning", CCCIsRunning},
    {"CCCIsIncompatibleUpgrading", CCCIsIncompatibleUpgrading},
    {"CCCCheckCompatibility", CCCCheckCompatibility},
    {"CCCUpgradePreHardCheck", CCCUpgradePreHardCheck},
    {"CCCUpgradePreSoftCheck", CCCUpgradePreSoftCheck},
    {"CCCUpgradePrepare", CCCUpgradePrepare},
    {"CCCUpgradePrepareRollback", CCCUpgradePrepareRollback},
    {"UPDTHookVMAnalyze", UPDTHookVMAnalyze},
    {"UPDTHookVMRollback", UPDTHookVMRollback},
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        const Op* op = nullptr;
        for (const Op& o : kOps)
            if (std::strcmp(o.name, step) == 0) op = &o;
        if (op) {
            std::printf("%s=%d\n", op->name, op->fn());
        } else if (std::strcmp(step, "CCCShutdownGuests") == 0) {
            CCCShutdownGuests();
            std::printf("CCCShutdownGuests\n");
        } else if ((std::strcmp(step, "effective") == 0 || std::strcmp(step, "all") == 0) &&
                   i + 2 < argc) {
            const auto uid = static_cast<uid_t>(std::atoi(argv[i + 1]));
            const auto gid = static_cast<gid_t>(std::atoi(argv[i + 2]));
            i += 2;
            int rc;
            if (step[0] == 'e') {
                rc = setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) == 0 &&
                             setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) == 0
                         ? 0
                         : -1;
            } else {
                rc = setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0 ? 0 : -1;
            }
            std::printf("%s rc=%d\n", step, rc);
        } else if (std::strcmp(step, "ids") == 0) {
            std::printf("ids euid=%d egid=%d\n", static_cast<int>(geteuid()),
                        static_cast<int>(getegid()));
        } else {
            return 2;
        }
        std::fflush(stdout);
    }
    // Back to root's effective ids when the real ones are root's: a sanitized
    // build checks for leaks at exit by tracing its own threads, which the
    // kernel refuses while real and effective ids differ.
    if (getuid() == 0 && (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0 ||
                          setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) != 0))
        return 3;
    return 0;
}
