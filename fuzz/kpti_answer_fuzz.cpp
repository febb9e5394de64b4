// The KPTI sync's stream reader (whole stream, any length, NUL bytes kept)
// and the two readings of the web API's answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "hooks/hook_kpti_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Repeated, so that reads cross the reader's 1024-byte blocks.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0 && size < 64 && data[0] == 'R') {
        std::string more;
        for (int i = 0; i < 40; ++i) more += text;
        text = more;
    }
    FILE* fp = text.empty() ? std::fopen("/dev/null", "r")
                            : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(fp);
    char* buf = nullptr;
    const size_t n = UPDTReadStreamAll(fp, &buf);
    std::fclose(fp);
    FUZZ_CHECK(n == text.size() + 1);
    FUZZ_CHECK(buf && std::memcmp(buf, text.data(), text.size()) == 0 && buf[text.size()] == '\0');

    bool enable = false;
    const int r = KPTIParseSetting(buf, &enable);
    FUZZ_CHECK(r == 0 || r == -1);
    const bool ok = WebApiSucceeded(buf);
    // The two readings look at different members: an answer that is not a
    // JSON object satisfies neither.
    if (buf[0] == '\0') FUZZ_CHECK(r == -1 && !ok);
    std::free(buf);
    return 0;
}
