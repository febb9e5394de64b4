// Cost of starting a program through the process operations, against the
// runtime's own spawn of the same program, from callers of 0, 256 MiB and
// 1 GiB resident memory.
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "vlibc.h"

extern char** environ;

namespace {

// The caller's resident memory: a touched anonymous mapping of the size the
// benchmark's argument names (MiB), kept until another size is asked for.
void CallerSize(benchmark::State& state) {
    static void* ballast = nullptr;
    static size_t size = 0;
    const size_t want = static_cast<size_t>(state.range(0)) << 20;
    if (want != size) {
        if (ballast) ::munmap(ballast, size);
        ballast = nullptr;
        size = 0;
        if (want) {
            void* p =
                ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                state.SkipWithError("no memory for the caller's size");
                return;
            }
            std::memset(p, 1, want);
            ballast = p;
            size = want;
        }
    }
    state.counters["caller_MiB"] = static_cast<double>(state.range(0));
    // The whole process: in a full `make bench` the earlier benchmarks' key
    // sets are resident too.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    state.counters["rss_MiB"] =
        static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_PosixSpawnTrue(benchmark::State& state) {
    CallerSize(state);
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

void BM_ProcExecTrue(benchmark::State& state) {
    CallerSize(state);
    for (auto _ : state) {
        const int rc = VLIBCProcExec("/bin/true");
        if (rc != 0) {
            state.SkipWithError("VLIBCProcExec failed");
            break;
        }
        benchmark::DoNotOptimize(rc);
    }
}

void BM_ProcPopenReadTrue(benchmark::State& state) {
    CallerSize(state);
    for (auto _ : state) {
        FILE* fp = VLIBCProcPopen("/bin/true", "r", nullptr);
        if (!fp) {
            state.SkipWithError("VLIBCProcPopen failed");
            break;
        }
        benchmark::DoNotOptimize(VLIBCProcPclose(fp));
    }
}

void BM_ProcExeclDetachTrue(benchmark::State& state) {
    CallerSize(state);
    for (auto _ : state) {
        const int rc = VLIBCProcExecl("/bin/true", VPROC_DETACH, nullptr);
        if (rc != 0) {
            state.SkipWithError("VLIBCProcExecl failed");
            break;
        }
    }
}

// How the library started programs before: fork, the run flags' set-up in
// the child, exec, wait. Shown for the figures it replaced.
void BM_ForkExecTrue(benchmark::State& state) {
    CallerSize(state);
    for (auto _ : state) {
        const pid_t pid = VLIBCProcFork(VPROC_DEFAULT);
        if (pid == 0) {
            ::execl("/bin/true", "/bin/true", nullptr);
            ::_exit(255);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
            state.SkipWithError("fork failed");
            break;
        }
    }
}

// Each caller size in turn, ours and the baselines side by side, so that a
// change of load on the machine touches both.
// Five repetitions: the table of ratios compares their medians, since a
// single start's wall time moves a lot on a shared machine.
void Timed(benchmark::internal::Benchmark* b, int mib) {
    b->Arg(mib)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
}

const struct ProcStarts {
    ProcStarts() {
        for (int mib : {0, 256, 1024}) {
            Timed(benchmark::RegisterBenchmark("BM_PosixSpawnTrue", BM_PosixSpawnTrue), mib);
            Timed(benchmark::RegisterBenchmark("BM_ProcExecTrue", BM_ProcExecTrue), mib);
            Timed(benchmark::RegisterBenchmark("BM_ProcPopenReadTrue", BM_ProcPopenReadTrue), mib);
            Timed(benchmark::RegisterBenchmark("BM_ProcExeclDetachTrue", BM_ProcExeclDetachTrue),
                  mib);
            Timed(benchmark::RegisterBenchmark("BM_ForkExecTrue", BM_ForkExecTrue), mib);
            const std::string a = "/" + std::to_string(mib);
            const std::string what = "posix_spawn, caller +" + std::to_string(mib) + " MiB";
            BenchRatio(("BM_ProcExecTrue" + a).c_str(), ("BM_PosixSpawnTrue" + a).c_str(),
                       what.c_str());
            BenchRatio(("BM_ProcPopenReadTrue" + a).c_str(), ("BM_PosixSpawnTrue" + a).c_str(),
                       what.c_str());
            BenchRatio(("BM_ProcExeclDetachTrue" + a).c_str(), ("BM_PosixSpawnTrue" + a).c_str(),
                       what.c_str());
            BenchRatio(("BM_ForkExecTrue" + a).c_str(), ("BM_PosixSpawnTrue" + a).c_str(),
                       (what + " (the former fork start)").c_str());
        }
    }
} g_procStarts;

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

}  // namespace
