// Runs a hook table made on the command line through the hook runner inside
// a simulated device, with the build number of the device's
// "/etc.defaults/VERSION":
//
//   hook_probe MODE ROW...      MODE: "pre" or "post"
//   ROW: KEY:TYPE:RESULT        TYPE "soft" or "hard"; RESULT a number, or
//                               "crash" (the action dies by SIGSEGV)
//
// Action i logs "hook_probe action i" before it answers. The exit status is
// the runner's result, as "updater -k" gives it; 2 for bad arguments.
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks/updater_hook.h"

namespace {

constexpr int kMaxRows = 8;
constexpr int kCrash = 1000;
int g_result[kMaxRows];

template <int I>
int Act() {
    syslog(LOG_ERR, "hook_probe action %d", I);
    if (g_result[I] == kCrash) {
        const struct rlimit none = {0, 0};
        (void)setrlimit(RLIMIT_CORE, &none);
        // A sanitizer would catch the fault and exit: die as a plain build does.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    return g_result[I];
}

constexpr UpdaterHookAction kActions[kMaxRows] = {Act<0>, Act<1>, Act<2>, Act<3>,
                                                  Act<4>, Act<5>, Act<6>, Act<7>};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc - 2 > kMaxRows) return 2;
    const bool pre = std::strcmp(argv[1], "pre") == 0;
    if (!pre && std::strcmp(argv[1], "post") != 0) return 2;

    UpdaterHookEntry table[kMaxRows + 1] = {};
    for (int i = 0; i < argc - 2; ++i) {
        unsigned key = 0;
        char type[8] = "";
        char result[16] = "";
        if (std::sscanf(argv[i + 2], "%u:%7[a-z]:%15s", &key, type, result) != 3) return 2;
        table[i].buildnumber = key;
        table[i].action = kActions[i];
        table[i].type = std::strcmp(type, "hard") == 0 ? HOOK_TYPE_HARD : HOOK_TYPE_SOFT;
        g_result[i] = std::strcmp(result, "crash") == 0 ? kCrash : std::atoi(result);
    }
    const uint32_t build = UpdaterHookBuildNumberGet("/etc.defaults/VERSION");
    return UpdaterHookRunTable(pre ? 1 : 0, table, build);
}
