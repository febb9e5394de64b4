// Key/value lookups and rewrites on large files. Files live in a private
// temporary directory made for the run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "vlibc.h"

namespace {

constexpr int kLines = 100000;

class BenchDir {
public:
    BenchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vlibc-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

const BenchDir& Dir() {
    static const BenchDir dir;
    return dir;
}

// `lines` lines "keyN=\"value N\"" (about 2 MB for 100,000); the last one is
// "last=found"; with longLine, a first line of that many bytes.
std::string MakeConfig(const char* name, size_t longLine, int lines = kLines) {
    const std::string path = Dir().File(name);
    FILE* fp = std::fopen(path.c_str(), "w");
    if (!fp) return path;
    if (longLine) {
        std::fputs("long=", fp);
        for (size_t i = 0; i < longLine; ++i) std::fputc('x', fp);
        std::fputc('\n', fp);
    }
    for (int i = 0; i < lines - 1; ++i) std::fprintf(fp, "key%d=\"value %d\"\n", i, i);
    std::fprintf(fp, "last=found\n");
    std::fclose(fp);
    return path;
}

// Peak resident size of a fresh child that does one full-pass lookup: the
// same for a 2 MB and a 20 MB file when lines are read one at a time.
long ChildPeakKiB(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char buf[64];
        ::_exit(VLIBCFileGetKeyValue(path.c_str(), "absent", buf, sizeof buf, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return -1;
    return ru.ru_maxrss;
}

// Arg: 0 the key on the first line, 1 on the last line, 2 absent (a full pass).
void BM_GetKeyValue100kLines(benchmark::State& state) {
    static const std::string path = MakeConfig("veskinfo.conf", 0);
    static const char* const kKeys[] = {"key0", "last", "absent"};
    const char* key = kKeys[state.range(0)];
    char buf[64];
    for (auto _ : state) {
        const int r = VLIBCFileGetKeyValue(path.c_str(), key, buf, sizeof buf, 0);
        benchmark::DoNotOptimize(r);
    }
    if (state.range(0) > 0)
        state.SetBytesProcessed(state.iterations() *
                                static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_GetKeyValue100kLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The floor of a full pass: open the file and read every line with getline.
void BM_GetlineLoop100kLines(benchmark::State& state) {
    static const std::string path = MakeConfig("veskinfo.conf", 0);
    char* line = nullptr;
    size_t cap = 0;
    for (auto _ : state) {
        FILE* fp = std::fopen(path.c_str(), "re");
        if (!fp) {
            state.SkipWithError("cannot open the file");
            break;
        }
        size_t n = 0;
        while (::getline(&line, &cap, fp) >= 0) ++n;
        std::fclose(fp);
        benchmark::DoNotOptimize(n);
    }
    std::free(line);
}
BENCHMARK(BM_GetlineLoop100kLines)->Unit(benchmark::kMillisecond);

const BenchRatio kAbsentRatio("BM_GetKeyValue100kLines/2", "BM_GetlineLoop100kLines",
                              "getline loop, key absent (full pass)", true);
const BenchRatio kLastRatio("BM_GetKeyValue100kLines/1", "BM_GetlineLoop100kLines",
                            "getline loop, key on the last line", true);
const BenchRatio kLastMatchRatio("BM_GetKeyValue100kLinesLastMatch", "BM_GetlineLoop100kLines",
                                 "getline loop, last-match mode", true);

// Last-match mode reads every line whatever the key.
void BM_GetKeyValue100kLinesLastMatch(benchmark::State& state) {
    static const std::string path = MakeConfig("veskinfo.conf", 0);
    char buf[64];
    for (auto _ : state) {
        const int r = VLIBCFileGetKeyValue(path.c_str(), "key0", buf, sizeof buf, VFILE_LAST_MATCH);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GetKeyValue100kLinesLastMatch)->Unit(benchmark::kMillisecond);

// A 1 MiB first line: the line buffer grows to it once per call.
void BM_GetKeyValueAfterLongLine(benchmark::State& state) {
    static const std::string path = MakeConfig("long.conf", 1 << 20);
    char buf[64];
    for (auto _ : state) {
        const int r = VLIBCFileGetKeyValue(path.c_str(), "last", buf, sizeof buf, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GetKeyValueAfterLongLine)->Unit(benchmark::kMillisecond);

// Peak memory of one lookup in a child, by file: 0 the 100,000-line file,
// 1 ten times as many lines, 2 the 100,000 lines after one 1 MiB line, 3 after
// one 16 MiB line.
void BM_GetKeyValuePeakMemory(benchmark::State& state) {
    static const std::string kFiles[] = {
        MakeConfig("peak-100k.conf", 0),
        MakeConfig("peak-1m.conf", 0, 10 * kLines),
        MakeConfig("peak-long1.conf", 1 << 20),
        MakeConfig("peak-long16.conf", 16 << 20),
    };
    const std::string& path = kFiles[state.range(0)];
    long peak = 0;
    for (auto _ : state) peak = ChildPeakKiB(path);
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path) / 1024);
    state.counters["child_peak_rss_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_GetKeyValuePeakMemory)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

// One rewrite of the whole file through a temporary file, fsync included.
void BM_SetKeyValue100kLines(benchmark::State& state) {
    static const std::string path = MakeConfig("rewrite.conf", 0);
    int n = 0;
    for (auto _ : state) {
        const std::string value = std::to_string(n++);
        const int r = VLIBCFileSetKeyValue(path.c_str(), "key50000", value.c_str(), nullptr);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SetKeyValue100kLines)->Unit(benchmark::kMillisecond);

}  // namespace
