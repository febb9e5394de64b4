// The precheck's text substitution: the first "%s" of a text from the
// package's strings file replaced by a value, never used as a format, cut to
// the buffer; and the appending and the office-version test beside it.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "updater_precheck.h"

namespace {

std::string FillModel(const std::string& text, const std::string& value, size_t cb) {
    std::string out = text;
    const size_t at = text.find("%s");
    if (at != std::string::npos) out = text.substr(0, at) + value + text.substr(at + 2);
    return out.substr(0, cb - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const size_t cb = 1 + in.Byte() % 200;
    const std::string text = fuzz::NoNul(in.Text('\n'));
    const std::string value = fuzz::NoNul(in.Text('\n'));
    const std::string version = fuzz::NoNul(in.Rest());

    std::string dst(cb + 16, '#');
    UPDTPrecheckFillPlaceholder(dst.data(), cb, text.c_str(), value.c_str());
    FUZZ_CHECK(std::string(dst.c_str()) == FillModel(text, value, cb));
    FUZZ_CHECK(dst.find('#', cb) == cb);  // nothing written past the buffer

    std::string acc(cb + 16, '#');
    acc[0] = '\0';
    UPDTPrecheckAppend(acc.data(), cb, text.c_str());
    UPDTPrecheckAppend(acc.data(), cb, value.c_str());
    FUZZ_CHECK(std::string(acc.c_str()) == (text + value).substr(0, cb - 1));

    const int old = UPDTPrecheckOfficeIsOld(version.c_str());
    FUZZ_CHECK(old == 0 || old == 1);
    return 0;
}
