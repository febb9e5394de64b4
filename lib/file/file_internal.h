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

// The key test of VLIBCFileLineKeyMatch without cutting the line up or
// allocating: the text before the first "=" after any leading ones (the whole
// line when it has none), trimmed of blanks and one pair of quotes, equals
// the key of keyLen bytes. The line is read as a C string.
inline bool FileLineKeyIs(const char* line, const char* key, size_t keyLen) {
    if (FileIsCommentLine(line)) return false;
    const char* first = line + std::strspn(line, "=");
    if (*first == '\0') return false;
    const char* last = ::strchrnul(first, '=');
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (first < last && blank(*first)) ++first;
    while (last > first && blank(last[-1])) --last;
    if (last - first >= 2 && *first == '"' && last[-1] == '"') {
        ++first;
        --last;
    }
    return static_cast<size_t>(last - first) == keyLen && std::memcmp(first, key, keyLen) == 0;
}
