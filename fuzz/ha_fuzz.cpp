// HA node status and configuration: the status words of a text against a
// model, the status file's reader, the states derived from the flags, and
// the configuration reader with its cache: whatever the file holds, a value
// read once and then again from the cache the first read wrote is the same.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace {

int FlagsModel(const std::string& s) {
    const struct {
        const char* word;
        int flag;
    } kWords[] = {{"UNCLEAN", HA_NODE_UNCLEAN}, {"ONLINE", HA_NODE_ONLINE},
                  {"OFFLINE", HA_NODE_OFFLINE}, {"STANDBY", HA_NODE_STANDBY},
                  {"ONFAIL", HA_NODE_ONFAIL},   {"PENDING", HA_NODE_PENDING}};
    int flags = 0;
    for (const auto& w : kWords)
        if (s.find(w.word) != std::string::npos) flags |= w.flag;
    return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int type = in.Byte() % 42;
    const int idx = in.Byte() % 14;
    const std::string name = fuzz::NoNul(in.Text('\n'));
    const std::string text = in.Rest();

    const int flags = ha::NodeStatusFlagsOf(text);
    FUZZ_CHECK(flags == FlagsModel(text));
    const int state = ha::NodeStateOfFlags(flags);
    FUZZ_CHECK(state >= 0 && state <= 7);
    const int cluster = ha::ClusterStateOf(state, ha::NodeStateOfFlags(flags ^ (type << 1)));
    (void)ha::PassiveServerOf(cluster);

    FILE* fp = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (fp) {
        const int f = ha::NodeStatusReadStream(fp, name.c_str());
        FUZZ_CHECK((f & ~0x7E) == 0);
        std::fclose(fp);
    }

    const std::string conf = fuzz::Path("ha.conf");
    const std::string cache = fuzz::Path(".ha.conf");
    fuzz::Write(conf, text);
    std::remove(cache.c_str());
    char first[ha::kConfValueSize + 8];
    char again[ha::kConfValueSize + 8];
    const int bufSize = 1 + (idx * 97) % static_cast<int>(ha::kConfValueSize + 4);
    const int r1 = ha::ConfGetAt(conf.c_str(), cache.c_str(), type, idx, first, bufSize);
    if (r1 != 0) return 0;
    FUZZ_CHECK(std::strlen(first) < static_cast<size_t>(bufSize));
    fuzz::Write(conf, "");
    const int r2 = ha::ConfGetAt(conf.c_str(), cache.c_str(), type, idx, again, bufSize);
    if (ha::ConfTypeCached(type)) {
        FUZZ_CHECK(r2 == 0);
        FUZZ_CHECK(std::strcmp(first, again) == 0);
    } else {
        FUZZ_CHECK(r2 == -1);
    }
    return 0;
}
