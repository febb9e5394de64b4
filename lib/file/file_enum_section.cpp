/*
 * Collects the names of "[name]" section headers of a file into the caller's list, reading one
 * line at a time. A line counts only with "[" in its first column and "]" as its last non-blank
 * character. The name is the text between them after trimming. The returned count includes entries
 * the list held before.
 */
#include <cstring>

#include "file/file.h"
#include "file/file_internal.h"
#include "list/list.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_enum_section";

namespace {

constexpr ssize_t kMaxHeaderLine = 1023;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "[" in the first column and "]" as the last non-blank character.
bool IsSectionHeader(const char* line) {
    if (line[0] != '[') return false;
    size_t n = std::strlen(line);
    while (n > 0 && IsBlank(line[n - 1])) --n;
    return n > 0 && line[n - 1] == ']';
}

}  // namespace

int VLIBCFileEnumSection(const char* path, SzList** pList) {
    if (!path || !pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFile fp(std::fopen(path, "re"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    LineBuf line;
    ssize_t len;
    while ((len = line.Read(fp.get())) >= 0) {
        if (!IsSectionHeader(line.p)) continue;
        // Length is checked only on header lines, so long ordinary lines pass. A long header
        // aborts and leaves earlier names in the list.
        if (len > kMaxHeaderLine) return -1;
        if (VLIBCStrTrimSpace(line.p, nullptr) < 0) return -1;
        // Between the first "[" and the last "]", inner blanks kept.
        char* name = line.p + 1;
        *std::strrchr(name, ']') = '\0';
        // Trimming drops trailing blanks, so the last "]" closes the name: "[ a b ]  \n" yields "
        // a b ".
        if (VLIBCSzListAppend(pList, name) < 0) return -1;
    }
    return (*pList)->nCount;
}
