#include "conf/conf.h"
#include "conf/conf_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "conf_systemdr_running";

int VESKConfSystemDRRunning() {
    // No per-process answer: the markers are looked at on every call, so a
    // removed marker is noticed by a running program.
    static constexpr conf::MarkerFlag kFlag{"/tmp/.systemdr.running", "/tmp/.systemdr.not.running",
                                            conf::kConf, "runsystemdr"};
    const char* failed = nullptr;
    const int answer = conf::MarkerFlagAnswer(kFlag, &failed);
    if (failed) VLOG(LOG_ERR, "Failed to touch '%s'", failed);
    return answer;
}
