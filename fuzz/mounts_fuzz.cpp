// "/proc/mounts" decoding: the octal escapes of a field against a model, a
// line's split, and the mount point listing over a whole table the input
// writes (read from the scratch folder, never the machine's own table).
#include <string>

#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fuzz_util.h"
#include "list/list.h"

namespace {

bool Octal(char c) { return c >= '0' && c <= '7'; }

std::string DecodeModel(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && Octal(s[i + 1]) && Octal(s[i + 2]) &&
            Octal(s[i + 3])) {
            const int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            if (v <= 0377) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string field = fuzz::NoNul(in.Text('\n'));

    std::string decoded = field;
    fs::MountFieldDecode(decoded.data());
    // Compared as C strings: "\000" ends the text.
    FUZZ_CHECK(std::string(decoded.c_str()) == std::string(DecodeModel(field).c_str()));

    std::string line = fuzz::NoNul(in.Text('\n')) + "\n";
    fs::MountEntry e{};
    if (fs::MountLineParse(line.data(), &e)) {
        FUZZ_CHECK(e.szSource && e.szMountPoint && e.szType && e.szOptions);
    }
    (void)fs::FSStateOf(field.c_str());
    (void)fs::FSTypeCode(field.c_str(), static_cast<int64_t>(in.U32()));

    const std::string table = fuzz::Path("mounts");
    fuzz::Write(table, in.Rest());
    SzList* list = VLIBCSzListAlloc(0);
    FUZZ_CHECK(list);
    const FSPathFilter filter{mode & 1 ? "/volume" : nullptr, static_cast<int>(mode >> 1) % 4};
    FUZZ_CHECK(fs::FSPathEnumFrom(table.c_str(), mode & 0x80 ? nullptr : &filter, &list) >= -1);
    for (int i = 0; i < list->nCount; ++i) FUZZ_CHECK(VLIBCSzListGet(list, i));
    VLIBCSzListFree(list);
    return 0;
}
