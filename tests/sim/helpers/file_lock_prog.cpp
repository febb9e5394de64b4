// Drives the library's file locks step by step for the simulator tests.
// Every argument is one step; each step prints one line on stdout:
//   lock:REQ:SECONDS   "lock REQ SECONDS rc=R err=0xCODE ms=ELAPSED"
//   unlock:MASK        "unlock MASK rc=R err=0xCODE"
//   table              "table NAME:COUNT:MODE ..." for every held row
//   wait               "waiting", then blocks until a line arrives on stdin
//   sleep:MS           "slept MS"
//   fork:REQ           a child prints "child table ..." and
//                      "child lock REQ 0 rc=R err=0xCODE ms=ELAPSED", then exits;
//                      the parent prints "forked status=S"
// REQ and MASK take C notation (0x105). The exit status is 0.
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
    VLIBCErrorSet(VERR_NONE, nullptr, 0);
    const long long t0 = NowMs();
    const int rc = VLIBCFileLock(req, seconds);
    std::printf("%slock 0x%x %d rc=%d err=0x%04X ms=%lld\n", prefix, req, seconds, rc,
                static_cast<unsigned>(VLIBCErrorCodeGet()), NowMs() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t c1 = step.find(':');
        const std::string verb = step.substr(0, c1);
        const std::string rest = c1 == std::string::npos ? "" : step.substr(c1 + 1);
        if (verb == "lock") {
            const size_t c2 = rest.find(':');
            const auto req = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 0));
            const int seconds = c2 == std::string::npos ? 0 : std::atoi(rest.c_str() + c2 + 1);
            Lock("", req, seconds);
        } else if (verb == "unlock") {
            VLIBCErrorSet(VERR_NONE, nullptr, 0);
            const auto mask = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 0));
            const int rc = VLIBCFileUnlock(mask);
            std::printf("unlock 0x%x rc=%d err=0x%04X\n", mask, rc,
                        static_cast<unsigned>(VLIBCErrorCodeGet()));
        } else if (verb == "table") {
            PrintTable("");
        } else if (verb == "wait") {
            std::printf("waiting\n");
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) return 0;
        } else if (verb == "sleep") {
            ::usleep(static_cast<useconds_t>(std::atoi(rest.c_str())) * 1000);
            std::printf("slept %s\n", rest.c_str());
        } else if (verb == "fork") {
            const auto req = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 0));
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
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
