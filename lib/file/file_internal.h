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
