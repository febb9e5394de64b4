// VLIBCStrTok and VLIBCStrTrimSpace against models of their rules, and the
// shell-quoting helper: its result, read back as the shell reads one word,
// must give the value again and leave nothing for the shell to expand.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "list/list.h"
#include "string/shell_arg.h"
#include "string/string.h"

namespace {

std::vector<std::string> TokModel(const std::string& s, const std::string& delims) {
    std::vector<std::string> out;
    std::string cur;
    for (const char c : s) {
        if (delims.find(c) != std::string::npos) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string TrimModel(std::string s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

bool Safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("@%+=:,./-_", c) != nullptr;
}

// One shell word made of safe characters, single-quoted parts and \' pairs.
// False for anything the shell would treat otherwise.
bool Unquote(const std::string& w, std::string* out) {
    out->clear();
    size_t i = 0;
    while (i < w.size()) {
        if (w[i] == '\'') {
            const size_t end = w.find('\'', i + 1);
            if (end == std::string::npos) return false;
            out->append(w, i + 1, end - i - 1);
            i = end + 1;
        } else if (w[i] == '\\') {
            if (i + 1 >= w.size() || w[i + 1] != '\'') return false;
            *out += '\'';
            i += 2;
        } else if (Safe(w[i])) {
            *out += w[i++];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::string delims = fuzz::NoNul(in.Text('\n'));
    const std::string text = fuzz::NoNul(in.Rest());

    SzList* list = VLIBCSzListAlloc(0);
    FUZZ_CHECK(list);
    const int n = VLIBCStrTok(text.c_str(), delims.c_str(), &list);
    const std::vector<std::string> want = TokModel(text, delims);
    FUZZ_CHECK(n == static_cast<int>(want.size()));
    FUZZ_CHECK(list->nCount == n);
    for (int i = 0; i < n; ++i) FUZZ_CHECK(want[i] == VLIBCSzListGet(list, i));
    VLIBCSzListFree(list);

    const std::string trimmed = TrimModel(text);
    std::string inPlace = text;
    FUZZ_CHECK(VLIBCStrTrimSpace(inPlace.data(), nullptr) == static_cast<int>(trimmed.size()));
    FUZZ_CHECK(std::string(inPlace.c_str()) == trimmed);
    // Into a buffer that starts before the text and overlaps it.
    std::string shifted = "####" + text;
    FUZZ_CHECK(VLIBCStrTrimSpace(shifted.data() + 4, shifted.data()) ==
               static_cast<int>(trimmed.size()));
    FUZZ_CHECK(std::string(shifted.c_str()) == trimmed);

    const std::string quoted = ShellArg(text);
    std::string back;
    FUZZ_CHECK(Unquote(quoted, &back));
    FUZZ_CHECK(back == text);
    FUZZ_CHECK(!quoted.empty());
    bool allSafe = !text.empty();
    for (const char c : text) allSafe = allSafe && Safe(c);
    if (allSafe) FUZZ_CHECK(quoted == text);
    return 0;
}
