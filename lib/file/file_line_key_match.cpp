/*
 * Returns 1 when a non-comment line's key, the text before its first "=" with surrounding spaces
 * trimmed, equals key exactly, and 0 otherwise. strtok_r writes a NUL into line, so callers pass a
 * copy they can spare.
 */
#include <cstdlib>
#include <cstring>

#include "file/file.h"
#include "file/file_internal.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_line_key_match";

int VLIBCFileLineKeyMatch(char* line, const char* key) {
    if (!line || !key) {
        VSETERR(VERR_BAD_PARAM);
        return 0;
    }
    if (FileIsCommentLine(line)) return 0;

    // Leading "=" are skipped; a line without "=" is a bare key.
    char* save = nullptr;
    char* tok = ::strtok_r(line, "=", &save);
    if (!tok) return 0;

    // Trimming only shortens, so the token's own length plus the NUL is enough room.
    char* scratch = static_cast<char*>(std::malloc(std::strlen(tok) + 1));
    if (!scratch) return 0;
    int match = 0;
    // A failed trim counts as no match, like a missing key.
    if (VLIBCStrTrimSpace(tok, scratch) >= 0) match = std::strcmp(scratch, key) == 0;
    std::free(scratch);
    return match;
}
