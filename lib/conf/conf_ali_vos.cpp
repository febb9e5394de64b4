#include <atomic>

#include "conf/conf.h"
#include "conf/conf_internal.h"

static constexpr const char kModule[] = "conf_ali_vos";

int VESKConfAliVos() {
    // Read once per process; a failed read is remembered as false too.
    static std::atomic<int> s_answer{conf::kUnknown};
    int answer = s_answer.load(std::memory_order_relaxed);
    if (answer == conf::kUnknown) {
        // Compared exactly, unlike the other model flags: "YES" is false.
        answer = conf::FlagValueIsYes<16>(conf::kDefaultsConf, "ali_vos", false);
        s_answer.store(answer, std::memory_order_relaxed);
    }
    return answer;
}
