// Cost of starting a program through the process operations, against the
// runtime's own spawn of the same program.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

#include <benchmark/benchmark.h>

#include "vlibc.h"

extern char** environ;

namespace {

void BM_PosixSpawnTrue(benchmark::State& state) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        (void)::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProcExecTrue(benchmark::State& state) {
    for (auto _ : state) {
        const int rc = VLIBCProcExec("/bin/true");
        if (rc != 0) {
            state.SkipWithError("VLIBCProcExec failed");
            break;
        }
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_ProcExecTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Closing up to the open-file limit with the limit raised as far as the
// kernel allows: the cost must not grow with the limit.
void BM_ProcExeclCloseFdsHugeLimit(benchmark::State& state) {
    struct rlimit saved;
    (void)::getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit big = saved;
    big.rlim_cur = big.rlim_max;
    // Root may go up to the kernel's ceiling.
    if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long ceiling = 0;
        if (std::fscanf(f, "%lu", &ceiling) == 1) {
            struct rlimit top = {ceiling, ceiling};
            if (::setrlimit(RLIMIT_NOFILE, &top) == 0) big = top;
        }
        std::fclose(f);
    }
    (void)::setrlimit(RLIMIT_NOFILE, &big);
    state.counters["limit"] = static_cast<double>(big.rlim_cur);
    for (auto _ : state) {
        const int rc = VLIBCProcExecl("/bin/true", VPROC_DEFAULT | VPROC_CLOSE_FDS, nullptr);
        if (rc != 0) {
            state.SkipWithError("VLIBCProcExecl failed");
            break;
        }
    }
    (void)::setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_ProcExeclCloseFdsHugeLimit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProcPopenReadTrue(benchmark::State& state) {
    for (auto _ : state) {
        FILE* fp = VLIBCProcPopen("/bin/true", "r", nullptr);
        if (!fp) {
            state.SkipWithError("VLIBCProcPopen failed");
            break;
        }
        benchmark::DoNotOptimize(VLIBCProcPclose(fp));
    }
}
BENCHMARK(BM_ProcPopenReadTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
