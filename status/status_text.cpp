// Texts read from the device's files, made safe to print.
#include <cstring>

#include "status.h"

namespace {

// Carriage return counts as a blank so that a line ending in CR LF loses the CR when trimmed;
// newline is left out because lines are split at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Length of the UTF-8 sequence at p (at most n bytes), 0 when it is not one.
size_t Utf8Len(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    size_t len;
    unsigned min;
    // Lead bytes C0, C1 and F5 to FF fall to the last branch: C0 and C1 could only start an
    // overlong form, the others a value past U+10FFFF.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000;
    else
        return 0;
    if (len > n) return 0;
    // Keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
    unsigned cp = c & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and UTF-16
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void USPrintable(const char* in, size_t n, char* out, size_t cb) {
    if (cb == 0) return;
    size_t o = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    for (size_t i = 0; i < n;) {
        const size_t len = Utf8Len(p + i, n - i);
        if (len == 0) {
            // The >= keeps a byte for the NUL: with cb 4 and o 0 the replacement fits and the NUL
            // lands in out[3]; a sequence that does not fit ends the output instead of being
            // split.
            if (o + 3 >= cb) break;
            std::memcpy(out + o, "\xEF\xBF\xBD", 3);  // U+FFFD
            o += 3;
            ++i;
            continue;
        }
        if (o + len >= cb) break;
        // Newline and other control bytes print as '?' and tab as a space, so one input line stays
        // one output line.
        if (len == 1 && (p[i] < 0x20 || p[i] == 0x7F)) {
            out[o++] = p[i] == '\t' ? ' ' : '?';
        } else {
            std::memcpy(out + o, p + i, len);
            o += len;
        }
        i += len;
    }
    out[o] = '\0';
}

bool USMessageText(const char* text, char* out, size_t cb) {
    // The key/value format: "key=value" lines, "#" in the first column a
    // comment, blanks around key and value trimmed, one pair of quotes removed.
    const char* line = text;
    while (line && *line) {
        const char* eol = std::strchr(line, '\n');
        const char* end = eol ? eol : line + std::strlen(line);
        const char* p = line;
        // '#' counts only in the first column; an indented '#' line is parsed like any other.
        if (*p != '#') {
            while (p < end && IsBlank(*p)) ++p;
            const char* key = p;
            while (p < end && *p != '=') ++p;
            const char* keyEnd = p;
            while (keyEnd > key && IsBlank(keyEnd[-1])) --keyEnd;
            // p < end means an '=' was found; the trimmed key must be exactly these 8 bytes, so
            // extramsg2 does not match, and the first matching line wins.
            if (p < end && keyEnd - key == 8 && std::strncmp(key, "extramsg", 8) == 0) {
                const char* v = p + 1;
                const char* vEnd = end;
                while (v < vEnd && IsBlank(*v)) ++v;
                while (vEnd > v && IsBlank(vEnd[-1])) --vEnd;
                if (vEnd - v >= 2 && *v == '"' && vEnd[-1] == '"') ++v, --vEnd;
                USPrintable(v, static_cast<size_t>(vEnd - v), out, cb);
                return true;
            }
        }
        line = eol ? eol + 1 : nullptr;
    }
    if (cb) out[0] = '\0';
    return false;
}
