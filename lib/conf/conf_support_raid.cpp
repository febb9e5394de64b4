#include <atomic>

#include "conf/conf.h"
#include "conf/conf_internal.h"

static constexpr const char kModule[] = "conf_support_raid";

int VESKConfSupportRaid() {
    // Read once per process; a failed read is remembered as false too.
    static std::atomic<int> s_answer{conf::kUnknown};
    int answer = s_answer.load(std::memory_order_relaxed);
    if (answer == conf::kUnknown) {
        // A 5-byte read: a value of five characters or more does not fit and
        // counts as false.
        answer = conf::FlagValueIsYes<5>(conf::kDefaultsConf, "supportraid", true);
        s_answer.store(answer, std::memory_order_relaxed);
    }
    return answer;
}
