// Tiny owners for raw resources, so every early return releases them.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "list/list.h"

// json-c's reference drop, declared here so that only the users of
// UniqueJson need json-c's headers and library.
struct json_object;
extern "C" int json_object_put(struct json_object* obj);

struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    int release() { return std::exchange(fd, -1); }
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

using UniqueFile = std::unique_ptr<FILE, decltype([](FILE* f) { std::fclose(f); })>;
using UniqueDir = std::unique_ptr<DIR, decltype([](DIR* d) { ::closedir(d); })>;

// Memory of malloc, calloc, realloc or strdup: freed with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// UniqueMalloc<char> for a text, UniqueMalloc<T[]> for an array.
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

// One reference to a JSON object, dropped at scope exit.
struct JsonPutDeleter {
    void operator()(json_object* o) const { (void)json_object_put(o); }
};
using UniqueJson = std::unique_ptr<json_object, JsonPutDeleter>;

// A getline buffer that grows to the longest line read and is freed on scope
// exit, so readers hold one line at a time whatever the file's size. Moving
// hands the block over; copying would free it twice, so there is none.
struct LineBuf {
    char* p = nullptr;
    size_t cap = 0;
    LineBuf() = default;
    LineBuf(const LineBuf&) = delete;
    LineBuf& operator=(const LineBuf&) = delete;
    LineBuf(LineBuf&& o) noexcept : p(std::exchange(o.p, nullptr)), cap(std::exchange(o.cap, 0)) {}
    LineBuf& operator=(LineBuf&& o) noexcept {
        if (this != &o) {
            std::free(p);
            p = std::exchange(o.p, nullptr);
            cap = std::exchange(o.cap, 0);
        }
        return *this;
    }
    ~LineBuf() { std::free(p); }
    // Length of the next line (with its newline, if any), or -1 at end of
    // file, on a read error or when the buffer cannot grow.
    ssize_t Read(FILE* fp) { return ::getline(&p, &cap, fp); }
    // Makes this a copy of len + 1 bytes of src (a line and its terminator);
    // false, with the old content kept, when the buffer cannot grow.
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

// Owns an SzList. The list operations that grow a list may move it, so they
// take &owner.p and the owner frees wherever it ended up.
struct SzListOwner {
    SzList* p = nullptr;
    SzListOwner() = default;
    explicit SzListOwner(SzList* list) : p(list) {}
    SzListOwner(const SzListOwner&) = delete;
    SzListOwner& operator=(const SzListOwner&) = delete;
    SzListOwner(SzListOwner&& o) noexcept : p(o.release()) {}
    SzListOwner& operator=(SzListOwner&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~SzListOwner() { VLIBCSzListFree(p); }
    SzList* get() const { return p; }
    SzList* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    SzList* release() { return std::exchange(p, nullptr); }
    void reset(SzList* list = nullptr) { VLIBCSzListFree(std::exchange(p, list)); }
};

// Runs a callable at scope exit unless dismissed.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};
