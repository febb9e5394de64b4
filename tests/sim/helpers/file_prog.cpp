// Drives the library's file operations step by step for the simulator tests.
// The arguments are a sequence of steps, each a verb and its arguments; every
// step prints one line on stdout. SLOT is the thread's error slot in the
// library's fixed form "[0xCODE MODULE:LINE]", cleared before each call:
//   lock REQ SECONDS     "lock REQ SECONDS rc=R err=SLOT ms=ELAPSED"
//   unlock MASK          "unlock MASK rc=R err=SLOT"
//   table                "table NAME:COUNT:MODE ..." for every held row
//   wait                 "waiting", then blocks until a line (or the end) on stdin
//   sleep MS             "slept MS"
//   mark PATH            creates the empty file PATH: "marked PATH"
//   await PATH           polls every 5 ms until PATH exists: "awaited PATH"
//   exists PATH          "exists PATH yes" or "exists PATH no"
//   fail CALL            from now on CALL fails with EPERM; CALL is "fchmod"
//                        or "none" (nothing fails): "failing CALL"
//   fork REQ             a child prints "child table ..." and
//                        "child lock REQ 0 rc=R err=SLOT ms=ELAPSED", then
//                        exits; the parent then prints "forked status=S"
//   set PATH KEY VALUE   "set rc=R err=SLOT"  (VLIBCFileSetKeyValue, default format)
//   get PATH KEY         "get rc=R err=SLOT value=V"  (VLIBCFileGetKeyValue, flags 0)
// REQ and MASK take C notation (0x105). Exit status 0, or 2 for a bad step.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raii.h"
#include "vlibc.h"
#include "vlog.h"

namespace {

bool g_failFchmod = false;

}  // namespace

// Stands in for the C library's fchmod in this program (the library is linked
// in statically, so its calls land here): a failing chmod cannot be brought
// about on the simulator's filesystems, yet the lock and write paths have a
// behaviour for it.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (g_failFchmod) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ClearSlot() { VLIBCErrorSet(VERR_NONE, nullptr, 0); }

// The slot as callers print it.
std::string Slot() {
    char text[128];
    std::snprintf(text, sizeof text, "[0x%04X %s:%d]", VERR_ARGS);
    return text;
}

uint32_t Number(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

void PrintTable(const char* prefix) {
    std::printf("%stable", prefix);
    for (const LockTableRow& row : VLIBCFileLockTableGet()->rgRow) {
        if (!row.fp) continue;
        const char* name = std::strrchr(row.szPath, '/');
        std::printf(" %s:%d:%d", name ? name + 1 : row.szPath, row.nCount, row.nMode);
    }
    std::printf("\n");
}

void Lock(const char* prefix, uint32_t req, int seconds) {
    ClearSlot();
    const long long t0 = NowMs();
    const int rc = VLIBCFileLock(req, seconds);
    const long long ms = NowMs() - t0;
    std::printf("%slock 0x%x %d rc=%d err=%s ms=%lld\n", prefix, req, seconds, rc, Slot().c_str(),
                ms);
}

bool Exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

int Usage(const char* step) {
    std::fprintf(stderr, "bad step at %s\n", step);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string verb = argv[i];
        const int left = argc - i - 1;
        if (verb == "lock" && left >= 2) {
            Lock("", Number(argv[i + 1]), std::atoi(argv[i + 2]));
            i += 2;
        } else if (verb == "unlock" && left >= 1) {
            ClearSlot();
            const uint32_t mask = Number(argv[++i]);
            const int rc = VLIBCFileUnlock(mask);
            std::printf("unlock 0x%x rc=%d err=%s\n", mask, rc, Slot().c_str());
        } else if (verb == "table") {
            PrintTable("");
        } else if (verb == "wait") {
            std::printf("waiting\n");
            char line[64];
            (void)std::fgets(line, sizeof line, stdin);
        } else if (verb == "sleep" && left >= 1) {
            const int ms = std::atoi(argv[++i]);
            ::usleep(static_cast<useconds_t>(ms) * 1000);
            std::printf("slept %d\n", ms);
        } else if (verb == "mark" && left >= 1) {
            const char* path = argv[++i];
            UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (!fd) return Usage(path);
            std::printf("marked %s\n", path);
        } else if (verb == "await" && left >= 1) {
            const char* path = argv[++i];
            while (!Exists(path)) ::usleep(5000);
            std::printf("awaited %s\n", path);
        } else if (verb == "exists" && left >= 1) {
            const char* path = argv[++i];
            std::printf("exists %s %s\n", path, Exists(path) ? "yes" : "no");
        } else if (verb == "fail" && left >= 1) {
            const std::string call = argv[++i];
            if (call != "fchmod" && call != "none") return Usage(argv[i]);
            g_failFchmod = call == "fchmod";
            std::printf("failing %s\n", call.c_str());
        } else if (verb == "fork" && left >= 1) {
            const uint32_t req = Number(argv[++i]);
            std::fflush(stdout);
            const pid_t pid = ::fork();
            if (pid == 0) {
                PrintTable("child ");
                Lock("child ", req, 0);
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = -1;
            if (pid > 0) (void)::waitpid(pid, &status, 0);
            std::printf("forked status=%d\n", status);
        } else if (verb == "set" && left >= 3) {
            ClearSlot();
            const int rc = VLIBCFileSetKeyValue(argv[i + 1], argv[i + 2], argv[i + 3], nullptr);
            std::printf("set rc=%d err=%s\n", rc, Slot().c_str());
            i += 3;
        } else if (verb == "get" && left >= 2) {
            ClearSlot();
            char value[1024] = "";
            const int rc = VLIBCFileGetKeyValue(argv[i + 1], argv[i + 2], value, sizeof value, 0);
            std::printf("get rc=%d err=%s value=%s\n", rc, Slot().c_str(), value);
            i += 2;
        } else {
            return Usage(argv[i]);
        }
    }
    return 0;
}
