/*
 * Tests one non-comment line of text against a pattern, ignoring case on request. The test is a
 * prefix, a suffix or a substring, chosen by flags. Both strings are copied first, and upper-cased
 * for a case-blind test, so the caller's text is never changed.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "file/file.h"
#include "file/file_internal.h"
#include "raii.h"
#include "unicode/unicode.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_line_match";

namespace {

using UniqueText = UniqueMalloc<char>;

// A private copy of text, upper-cased when asked; null on failure.
UniqueText PrepareCopy(const char* text, bool upper) {
    if (!upper) {
        UniqueText copy(::strdup(text));
        if (!copy) VSETERR(VERR_OUT_OF_MEMORY);
        return copy;
    }
    // A null buffer of size 0 only measures: n is the upper-cased length without the NUL.
    const int n = VLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (n < 0) return nullptr;
    UniqueText out(static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1)));
    if (!out) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The second call must fill exactly the n bytes measured; anything else counts as failure.
    if (VLIBCUnicodeUTF8StrUpper(text, out.get(), n + 1) != n) return nullptr;
    return out;
}

}  // namespace

int VLIBCFileLineMatch(const char* text, const char* pattern, int flags) {
    if (!text || !pattern || flags < 0) {
        VSETERR(VERR_BAD_PARAM);
        return 0;
    }
    if (FileIsCommentLine(text)) return 0;

    const bool upper = flags & VFILE_MATCH_NOCASE;
    UniqueText t = PrepareCopy(text, upper);
    UniqueText p = PrepareCopy(pattern, upper);
    if (!t || !p) return 0;

    const size_t plen = std::strlen(p.get());
    // Prefix wins when both mode bits are set. An empty pattern matches any line in every mode.
    if (flags & VFILE_MATCH_PREFIX) return std::strncmp(t.get(), p.get(), plen) == 0 ? 1 : 0;
    if (flags & VFILE_MATCH_SUFFIX) {
        // The end of a line is its last newline, if it has one.
        const char* nl = std::strrchr(t.get(), '\n');
        // For "abc\n" and pattern "bc", end is 3 and bytes 1 to 2 are compared, so the trailing
        // newline does not spoil a suffix match.
        const size_t end = nl ? static_cast<size_t>(nl - t.get()) : std::strlen(t.get());
        return end >= plen && std::memcmp(t.get() + end - plen, p.get(), plen) == 0 ? 1 : 0;
    }
    return std::strstr(t.get(), p.get()) ? 1 : 0;
}
