// The sfdisk partition line against a model of its fields: device, start,
// end, sectors, type; runs of spaces and tabs between them; start and sectors
// wholly decimal, the type wholly hexadecimal and followed by a blank.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "updater_util.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Number(const std::string& s, int base, unsigned long long max, unsigned long long* out) {
    if (s.empty() || s.size() > 31) return false;  // longer fields are refused whole
    for (const char c : s)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                         : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (errno == ERANGE || *end || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line = fuzz::NoNul(std::string(reinterpret_cast<const char*>(data), size));
    unsigned long long start = 7;
    unsigned type = 7;
    const long long sectors = UPDTParseSfdiskLine(line.c_str(), &start, &type);

    // The model: fields at runs of blanks; the first may be empty.
    std::vector<std::string> fields;
    size_t i = 0;
    for (int f = 0; f < 5; ++f) {
        if (f > 0) {
            if (i >= line.size()) break;
            while (i < line.size() && Blank(line[i])) ++i;
        }
        std::string cur;
        while (i < line.size() && !Blank(line[i])) cur += line[i++];
        fields.push_back(cur);
    }
    unsigned long long ms = 0, mn = 0, mt = 0;
    const bool ok = fields.size() == 5 && i < line.size() &&
                    Number(fields[1], 10, ULLONG_MAX, &ms) &&
                    Number(fields[3], 10, LLONG_MAX, &mn) && Number(fields[4], 16, UINT_MAX, &mt);
    if (!ok) {
        FUZZ_CHECK(sectors == -1);
        FUZZ_CHECK(start == 7 && type == 7);
        return 0;
    }
    FUZZ_CHECK(sectors == static_cast<long long>(mn));
    FUZZ_CHECK(start == ms && type == mt);
    return 0;
}
