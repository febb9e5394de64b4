// Pieces shared by the file modules.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raii.h"  // LineBuf, the readers' getline buffer

// ";" or "#" in the first column only: an indented "#" is ordinary text.
inline bool FileIsCommentLine(const char* line) { return line[0] == ';' || line[0] == '#'; }

inline bool FileIsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A key prepared for FileLineKeyIs.
struct FileKey {
    const char* text;
    size_t len;
    // No "=", not empty, no blank at its end: a line whose key does not start
    // with a quote can then be compared without finding the key's end first.
    bool plain;
    explicit FileKey(const char* key)
        : text(key),
          len(std::strlen(key)),
          plain(len > 0 && !std::strchr(key, '=') && !FileIsBlank(key[len - 1])) {}
};

// The key test of VLIBCFileLineKeyMatch without cutting the line up or
// allocating: the text before the first "=" after any leading ones (the whole
// line when it has none), trimmed of blanks and one pair of quotes, equals
// the key. The line is read as a C string.
inline bool FileLineKeyIs(const char* line, const FileKey& key) {
    if (FileIsCommentLine(line)) return false;
    const char* first = line;
    while (*first == '=') ++first;
    if (*first == '\0') return false;
    const char* p = first;
    while (FileIsBlank(*p)) ++p;
    if (key.plain && *p != '"') {
        // The key itself, then only blanks up to "=" or the end.
        if (*p != key.text[0] || std::strncmp(p, key.text, key.len) != 0) return false;
        p += key.len;
        while (FileIsBlank(*p)) ++p;
        return *p == '=' || *p == '\0';
    }
    const char* last = ::strchrnul(first, '=');
    first = p < last ? p : last;
    while (last > first && FileIsBlank(last[-1])) --last;
    if (last - first >= 2 && *first == '"' && last[-1] == '"') {
        ++first;
        --last;
    }
    return static_cast<size_t>(last - first) == key.len &&
           std::memcmp(first, key.text, key.len) == 0;
}
