// Drives the library's file operations step by step for the simulator tests.
// The arguments are a sequence of steps, each a verb and its arguments; every
// step prints one line on stdout:
//   lock REQ SECONDS     "lock REQ SECONDS rc=R err=0xCODE ms=ELAPSED"
//   unlock MASK          "unlock MASK rc=R err=0xCODE"
//   table                "table NAME:COUNT:MODE ..." for every held row
//   wait                 "waiting", then blocks until a line (or the end) on stdin
//   sleep MS             "slept MS"
//   fork REQ             a child prints "child table ..." and
//                        "child lock REQ 0 rc=R err=0xCODE ms=ELAPSED", then
//                        exits; the parent then prints "forked status=S"
//   set PATH KEY VALUE   "set rc=R err=0xCODE"  (VLIBCFileSetKeyValue, default format)
//   get PATH KEY         "get rc=R err=0xCODE value=V"  (VLIBCFileGetKeyValue, flags 0)
// REQ and MASK take C notation (0x105). Exit status 0, or 2 for a bad step.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlibc.h"

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

unsigned Code() { return static_cast<unsigned>(VLIBCErrorCodeGet()); }

void ClearSlot() { VLIBCErrorSet(VERR_NONE, nullptr, 0); }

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
    std::printf("%slock 0x%x %d rc=%d err=0x%04X ms=%lld\n", prefix, req, seconds, rc, Code(),
                NowMs() - t0);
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
            std::printf("unlock 0x%x rc=%d err=0x%04X\n", mask, rc, Code());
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
            std::printf("set rc=%d err=0x%04X\n", rc, Code());
            i += 3;
        } else if (verb == "get" && left >= 2) {
            ClearSlot();
            char value[1024] = "";
            const int rc = VLIBCFileGetKeyValue(argv[i + 1], argv[i + 2], value, sizeof value, 0);
            std::printf("get rc=%d err=0x%04X value=%s\n", rc, Code(), value);
            i += 2;
        } else {
            return Usage(argv[i]);
        }
    }
    return 0;
}
