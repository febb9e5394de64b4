/*
 * Helpers shared by the fuzz targets: a scratch folder made once per process under TMPDIR (or
 * /tmp) and removed at exit, whole-file write and read, NUL replacement, and a failing check that
 * aborts. The syslog functions are replaced by empty ones.
 */
#include "fuzz_util.h"

#include <ftw.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The library logs through syslog; a fuzz run never writes to the machine's
// system log, so these take the C library's place in every target.
extern "C" {
void vsyslog(int, const char*, va_list) {}
void syslog(int, const char*, ...) {}
void openlog(const char*, int, int) {}
void closelog() {}
}

namespace fuzz {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    (void)::remove(path);
    return 0;
}

std::string g_scratch;

void RemoveScratch() {
    // Depth-first, so contents go before their folder; links are removed, not followed.
    if (!g_scratch.empty()) (void)::nftw(g_scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// Aborts so the fuzzer records the input as a crash.
void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", what, file, line);
    std::abort();
}

const std::string& Scratch() {
    if (g_scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) Fail("mkdtemp", __FILE__, __LINE__);
        g_scratch = tmpl;
        // Registered only once, since g_scratch is set only here.
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

std::string Path(std::string_view name) { return Scratch() + "/" + std::string(name); }

void Write(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// NUL bytes become spaces, so the length stays the same and the whole string reads as a C string.
std::string NoNul(std::string s) {
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

}  // namespace fuzz
