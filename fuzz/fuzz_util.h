// Shared by the fuzz targets: a private scratch folder, small file helpers,
// a reader that takes the fuzzer's bytes apart, and a check that stops the
// run with a message (libFuzzer keeps the input that did it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                    \
    do {                                                    \
        if (!(cond)) fuzz::Fail(#cond, __FILE__, __LINE__); \
    } while (0)

namespace fuzz {

[[noreturn]] void Fail(const char* what, const char* file, int line);

// A folder of this process's own, made on first use and removed at exit.
// Nothing a target writes goes anywhere else.
const std::string& Scratch();
std::string Path(std::string_view name);
void Write(const std::string& path, std::string_view bytes);
std::string Read(const std::string& path);

// Takes the input apart from the front: single bytes and numbers, texts
// ended by a separator byte, and the rest.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return static_cast<uint8_t>(*p_++);
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    // Up to the next sep byte (dropped), or the rest.
    std::string Text(char sep = '\0') {
        size_t i = 0;
        while (i < n_ && p_[i] != sep) ++i;
        std::string s(p_, i);
        const size_t used = i < n_ ? i + 1 : i;
        p_ += used;
        n_ -= used;
        return s;
    }
    std::string Rest() {
        std::string s(p_, n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const char* p_;
    size_t n_;
};

// The text without NUL bytes: what a C string of it would hold in full.
std::string NoNul(std::string s);

}  // namespace fuzz
