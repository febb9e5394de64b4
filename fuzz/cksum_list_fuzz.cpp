// The checksum list: the entry and trailer parsers and the number reading
// against models of their rules, and CksumCheckDir over a folder the input
// describes. A list written the way the system writes it must pass, with
// and without a trailer; any other list only must not harm the process.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cksum/cksum.h"
#include "cksum/cksum_internal.h"
#include "fuzz_util.h"

namespace {

// Fields are separated by spaces and tabs only.
bool Blank(char c) { return c == ' ' || c == '\t'; }
// A field ends at NUL, a blank or a newline, so a carriage return stays in the field it follows.
bool Ends(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }

// The entry split as the list's rules give it.
bool EntryModel(const std::string& line, std::vector<std::string>* fields) {
    const size_t limits[] = {kCksumNumMax, kCksumNumMax, kCksumNameMax, kCksumNumMax, kCksumNumMax};
    const char* p = line.c_str();
    fields->clear();
    for (const size_t max : limits) {
        while (Blank(*p)) ++p;
        if (*p == '\0' || *p == '\n') return false;
        std::string f;
        while (!Ends(*p) && f.size() < max) f += *p++;
        fields->push_back(f);
    }
    return true;
}

// The length limit applies before one trailing carriage return and one leading "+" are dropped;
// then only digits pass, so "+12\r" gives 12 while "-1" and "" fail.
bool DecimalModel(const std::string& s, long* pl) {
    if (s.size() > kCksumNumMax) return false;
    std::string t = s;
    if (!t.empty() && t.back() == '\r') t.pop_back();
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *pl = std::stol(t);
    return true;
}

// The CRC that cksum prints.
unsigned long PosixCksum(const std::string& data) {
    uint32_t crc = 0;
    auto feed = [&crc](uint8_t b) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (const char c : data) feed(static_cast<uint8_t>(c));
    for (size_t n = data.size(); n; n >>= 8) feed(static_cast<uint8_t>(n & 0xFF));
    return ~crc & 0xFFFFFFFFu;
}

// Built on first use: a script that exits 9 unless its first two arguments are "-o 3", then runs
// the system cksum on the rest. The strings are static, so the pointers kept in tools stay valid.
const CksumTools& Tools() {
    static std::string tool, tmp;
    static CksumTools tools{};
    if (!tools.szCksum) {
        tool = fuzz::Path("cksum");
        tmp = fuzz::Path("cksum.tmp");
        fuzz::Write(
            tool,
            "#!/bin/sh\n[ \"$1\" = -o ] && [ \"$2\" = 3 ] || exit 9\nshift 2\nexec cksum \"$@\"\n");
        ::chmod(tool.c_str(), 0755);
        tools = {tool.c_str(), tmp.c_str()};
    }
    return tools;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The low two bits of mode pick the case: 0 tests the parsers alone, 1 a well-formed list that
    // must pass, 2 well-formed entries followed by input bytes, and 3 input bytes alone.
    const uint8_t mode = in.Byte();

    if (mode % 4 == 0) {
        // The parsers alone.
        const std::string line = fuzz::NoNul(in.Text('\0'));
        CksumEntry e{};
        std::vector<std::string> want;
        const bool ok = CksumParseEntry(line.c_str(), &e);
        FUZZ_CHECK(ok == EntryModel(line, &want));
        if (ok) {
            FUZZ_CHECK(want[0] == e.szCrc && want[1] == e.szSize && want[2] == e.szName &&
                       want[3] == e.szPos && want[4] == e.szSum);
        }
        // Every field, the name included, goes through the number reader and must agree with the
        // model.
        for (const std::string& f : want) {
            long l = -1, m = -1;
            const bool got = CksumParseDecimal(f.c_str(), &l);
            FUZZ_CHECK(got == DecimalModel(f, &m));
            if (got) FUZZ_CHECK(l == m);
        }
        const CksumTotals totals{static_cast<long>(in.U32()), static_cast<long>(in.U32()),
                                 static_cast<long>(in.U32())};
        (void)CksumTrailerMatches(line.c_str(), totals);
        char trailer[128];
        // Bits 4 and 8 vary the spacing after "#" and the line end; a tab between size and
        // position must also match.
        std::snprintf(trailer, sizeof trailer, "#%sVeskcksum %ld\t%ld %ld%s", mode & 4 ? " " : "",
                      totals.lSize, totals.lPos, totals.lSum, mode & 8 ? "\r\n" : "\n");
        FUZZ_CHECK(CksumTrailerMatches(trailer, totals));
        return 0;
    }

    // A folder of files named and filled by the input.
    const std::string dir = fuzz::Path("images");
    // Cleared on each run so files left by an earlier input don't join the folder.
    std::filesystem::remove_all(dir);
    ::mkdir(dir.c_str(), 0755);
    std::string good;
    long sizes = 0, positions = 0, sums = 0;
    // One to four files, or fewer when the input runs out, so the list can be empty.
    const int files = 1 + in.Byte() % 4;
    for (int i = 0; i < files && !in.empty(); ++i) {
        // The "f" and index prefix keeps names unique and non-empty after the filter keeps only
        // letters, digits, dots and underscores.
        std::string name = "f" + std::to_string(i);
        for (const char c : in.Text('/'))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') name += c;
        name = name.substr(0, 40);
        const std::string content = in.Text('/');
        const std::string path = dir + "/" + name;
        fuzz::Write(path, content);
        long pos = -1, sum = 0, fsize = 0;
        FUZZ_CHECK(CksumSample(path.c_str(), &pos, &sum, &fsize) == 0);
        char entry[160];
        // The fourth field is fsize + pos from CksumSample, the same value the trailer's position
        // total adds up.
        std::snprintf(entry, sizeof entry, "%lu %zu %s %ld %ld\n", PosixCksum(content),
                      content.size(), name.c_str(), fsize + pos, sum);
        good += entry;
        sizes += fsize;
        positions += fsize + pos;
        sums += sum;
    }
    const std::string list = dir + "/checksum.vesk";
    if (mode % 4 == 1 && !good.empty()) {
        // Written as the system writes lists: it passes (an empty list is no list).
        fuzz::Write(list, good);
        FUZZ_CHECK(CksumCheckDirWith(dir.c_str(), 0, Tools()) == 0);
        char trailer[128];
        std::snprintf(trailer, sizeof trailer, "# Veskcksum %ld %ld %ld\n", sizes, positions, sums);
        fuzz::Write(list, good + trailer);
        FUZZ_CHECK(CksumCheckDirWith(dir.c_str(), 1, Tools()) == 0);
    } else {
        // Any list at all over those files.
        fuzz::Write(list, (mode % 4 == 2 ? good : std::string()) + in.Rest());
        (void)CksumCheckDirWith(dir.c_str(), mode & 4 ? 1 : 0, Tools());
    }
    return 0;
}
