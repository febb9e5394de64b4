// Pieces shared by the file modules.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A getline buffer that grows to the longest line read and is freed on scope
// exit, so readers hold one line at a time whatever the file's size.
struct LineBuf {
    char* p = nullptr;
    size_t cap = 0;
    LineBuf() = default;
    LineBuf(const LineBuf&) = delete;
    LineBuf& operator=(const LineBuf&) = delete;
    ~LineBuf() { std::free(p); }
    // Length of the next line (with its newline, if any), or -1 at end of
    // file, on a read error or when the buffer cannot grow.
    ssize_t Read(FILE* fp) { return ::getline(&p, &cap, fp); }
    // Makes this a copy of len + 1 bytes of src (a line and its terminator).
    bool Assign(const char* src, size_t len) {
        if (cap < len + 1) {
            char* q = static_cast<char*>(std::realloc(p, len + 1));
            if (!q) return false;
            p = q;
            cap = len + 1;
        }
        std::memcpy(p, src, len + 1);
        return true;
    }
};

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
        : text(key), len(std::strlen(key)),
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
    return static_cast<size_t>(last - first) == key.len && std::memcmp(first, key.text, key.len) == 0;
}
