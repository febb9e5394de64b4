/*
 * Decides once per process whether dual head is supported, from the "/tmp" markers or else the
 * defaults setting, and stores 0 or 1 for every later call.
 */
#include <atomic>

#include "conf/conf.h"
#include "conf/conf_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "conf_support_dual_head";

int VESKConfSupportDualHead() {
    static std::atomic<int> s_answer{conf::kUnknown};
    int answer = s_answer.load(std::memory_order_relaxed);
    if (answer != conf::kUnknown) return answer;

    static constexpr conf::MarkerFlag kFlag{"/tmp/.dualhead", "/tmp/.not.dualhead",
                                            conf::kDefaultsConf, "support_dual_head"};
    const char* failed = nullptr;
    answer = conf::MarkerFlagAnswer(kFlag, &failed);
    // A failed touch is only logged; the answer still stands and is stored.
    if (failed) VLOG(LOG_ERR, "Failed to touch '%s'", failed);
    s_answer.store(answer, std::memory_order_relaxed);
    return answer;
}
