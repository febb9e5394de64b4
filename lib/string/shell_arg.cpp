/*
 * Implements the quoting declared in the header with a per-character whitelist test and one pass
 * that rewrites each embedded quote.
 */
#include "string/shell_arg.h"

namespace {
bool IsShellSafe(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '@':
        case '%':
        case '+':
        case '=':
        case ':':
        case ',':
        case '.':
        case '/':
        case '-':
        case '_':
            return true;
        default:
            return false;
    }
}
}  // namespace

std::string ShellArg(std::string_view s) {
    // Starting from !s.empty() sends the empty string down the quoted path, so it comes back as
    // ''.
    bool safe = !s.empty();
    for (char c : s) safe = safe && IsShellSafe(c);
    if (safe) return std::string(s);

    std::string out;
    // The reservation covers only the two enclosing quotes; each embedded quote adds three more
    // characters, e.g. it's (4) becomes 'it'\''s' (9).
    out.reserve(s.size() + 2);
    out += '\'';
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}
