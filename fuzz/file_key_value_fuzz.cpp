// Key/value files against a model of their grammar: comments in the first
// column, the key before the first "=", trimming and one pair of quotes,
// bare keys, sections seen only by the section listing. The lookup (first
// and last occurrence), the whole-file read, the section listing, and the
// rewrite of one key, whose result is compared byte for byte.
#include <map>
#include <string>
#include <vector>

#include "file/file.h"
#include "fuzz_util.h"
#include "list/list.h"

namespace {

std::string Trim(std::string s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The file's lines, each with its "\n" when it has one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

bool Comment(const std::string& line) {
    return !line.empty() && (line[0] == ';' || line[0] == '#');
}

bool KeyMatch(const std::string& line, const std::string& key) {
    if (Comment(line)) return false;
    const size_t b = line.find_first_not_of('=');
    if (b == std::string::npos) return false;
    const size_t e = line.find('=', b);
    return Trim(line.substr(b, e == std::string::npos ? std::string::npos : e - b)) == key;
}

struct Lookup {
    bool sure = true;  // false where the grammar leaves the answer open
    bool found = false;
    std::string value;
};

Lookup LookupModel(const std::vector<std::string>& lines, const std::string& key, bool last) {
    Lookup r;
    for (const std::string& line : lines) {
        if (!KeyMatch(line, key)) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A bare key: the first occurrence ends a first-match lookup
            // without a value.
            if (!last) return r;
            r.sure = false;
            continue;
        }
        if (line[0] == '=') r.sure = false;
        std::string v = line.substr(eq + 1);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        r.found = true;
        r.value = Trim(v);
        if (!last) return r;
    }
    return r;
}

std::map<std::string, std::string> KeysModel(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> m;
    for (const std::string& line : lines) {
        if (Comment(line)) continue;
        const size_t b = line.find_first_not_of('=');
        if (b == std::string::npos) continue;
        const size_t e = line.find('=', b);
        if (e == std::string::npos) continue;
        m[Trim(line.substr(b, e - b))] = Trim(line.substr(e + 1));
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string key = fuzz::NoNul(in.Text('\n'));
    const std::string value = fuzz::NoNul(in.Text('\n'));
    const std::string text = fuzz::NoNul(in.Rest());
    const std::string path = fuzz::Path("conf");
    fuzz::Write(path, text);
    const std::vector<std::string> lines = Lines(text);

    std::string buf(text.size() + 2, '#');
    for (const bool last : {false, true}) {
        const Lookup want = LookupModel(lines, key, last);
        const int r = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(),
                                           static_cast<int>(buf.size()), last ? 1 : 0);
        if (!want.sure) continue;
        if (want.found) {
            FUZZ_CHECK(r == static_cast<int>(want.value.size()) + 1);
            FUZZ_CHECK(want.value == buf.c_str());
        } else {
            FUZZ_CHECK(r == 0);
        }
    }

    SzHash* hash = VLIBCSzHashAlloc(0);
    FUZZ_CHECK(hash);
    const int n = VLIBCFileGetKeys(path.c_str(), nullptr, &hash, "=");
    const auto keys = KeysModel(lines);
    FUZZ_CHECK(n == static_cast<int>(keys.size()));
    for (const auto& [k, v] : keys) {
        const char* got = VLIBCSzHashGetValue(hash, k.c_str());
        FUZZ_CHECK(got && v == got);
    }
    VLIBCSzHashFree(hash);

    SzList* sections = VLIBCSzListAlloc(0);
    FUZZ_CHECK(sections);
    const int ns = VLIBCFileEnumSection(path.c_str(), &sections);
    std::vector<std::string> wantSections;
    bool sure = true;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] != '[') continue;
        const size_t last = line.find_last_not_of(" \t\r\n");
        if (line[last] != ']') continue;
        if (line.size() >= 1000) sure = false;
        const std::string t = line.substr(0, last + 1);
        wantSections.push_back(t.substr(t.find('[') + 1, t.rfind(']') - t.find('[') - 1));
    }
    if (sure) {
        FUZZ_CHECK(ns == static_cast<int>(wantSections.size()));
        for (int i = 0; i < ns; ++i) FUZZ_CHECK(wantSections[i] == VLIBCSzListGet(sections, i));
    }
    VLIBCSzListFree(sections);

    // The rewrite of one key: every other line stays, the first occurrence
    // becomes the entry, later ones go.
    const char* format = mode & 1 ? "%s=\"%s\"\n" : nullptr;
    if (value.find('\n') != std::string::npos) return 0;
    const std::string entry = key + (format ? "=\"" + value + "\"\n" : "=" + value + "\n");
    std::string want;
    bool replaced = false;
    for (const std::string& line : lines) {
        if (KeyMatch(line, key)) {
            if (!replaced) want += entry;
            replaced = true;
        } else {
            want += line;
        }
    }
    if (!replaced) {
        if (!text.empty() && text.back() != '\n') want += "\n";
        want += entry;
    }
    FUZZ_CHECK(VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format) == 1);
    FUZZ_CHECK(fuzz::Read(path) == want);

    // A key that the grammar can name reads back as written, when quoted.
    const bool nameable = !key.empty() && Trim(key) == key && key.find('=') == std::string::npos &&
                          key[0] != ';' && key[0] != '#';
    if (nameable && format) {
        buf.assign(want.size() + 2, '#');
        const int r = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(),
                                           static_cast<int>(buf.size()), 0);
        FUZZ_CHECK(r == static_cast<int>(value.size()) + 1);
        FUZZ_CHECK(value == buf.c_str());
    }
    return 0;
}
