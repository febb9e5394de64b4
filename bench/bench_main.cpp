// Runs the benchmarks (flags as any Google Benchmark binary), then prints
// every registered pair: our time, its baseline's, and the ratio. With
// --benchmark_repetitions the medians are compared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"

namespace {

struct Pair {
    std::string ours, baseline, label;
    bool cpu;
};

// The vector is a function-local static, so it is built on first use. BenchRatio constructors that
// run during static initialisation of other files, such as g_hashRatios, therefore always push
// into a constructed vector, whatever order the files are initialised in.
std::vector<Pair>& Pairs() {
    static std::vector<Pair> pairs;
    return pairs;
}

// Keeps every iteration run's real and CPU time (ns per iteration) by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only per-iteration rows are kept: aggregate rows (mean, median, stddev) and errored runs are
    // skipped. With --benchmark_repetitions=5, each name therefore gets five samples.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // The adjusted times are in the run's own unit. Dividing by this multiplier gives
            // seconds, and multiplying by 1e9 gives ns. For example, 2.5 in kMillisecond becomes
            // 2.5 / 1e3 * 1e9 = 2.5e6 ns.
            const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
            // Pairs name the benchmark and its arguments, not how it is timed.
            std::string name = r.run_name.str();
            // For example, "BM_ProcExecTrue/256/repeats:5/real_time" first loses "/real_time"
            // here. It then loses "/repeats:5" below, leaving "BM_ProcExecTrue/256", the form
            // BenchRatio callers use.
            for (const char* timing : {"/real_time", "/process_time"}) {
                const size_t at = name.find(timing);
                if (at != std::string::npos) name.erase(at, std::strlen(timing));
            }
            if (const size_t at = name.find("/repeats:"); at != std::string::npos) {
                // Erases up to the next '/' or to the end when "repeats:" is the last component,
                // so any later components stay in the name.
                const size_t end = name.find('/', at + 1);
                name.erase(at, end == std::string::npos ? std::string::npos : end - at);
            }
            // Every repetition is appended under the same cleaned name, which is what lets Median
            // pick across repetitions.
            real_[name].push_back(r.GetAdjustedRealTime() / unit * 1e9);
            cpu_[name].push_back(r.GetAdjustedCPUTime() / unit * 1e9);
        }
        // The console reporter still prints every row, aggregates included, so the normal output
        // is unchanged.
        ConsoleReporter::ReportRuns(runs);
    }
    // Median ns, or -1 when the benchmark did not run.
    double Median(const std::string& name, bool cpu) const {
        const auto& times = cpu ? cpu_ : real_;
        auto it = times.find(name);
        if (it == times.end() || it->second.empty()) return -1;
        // Copies before sorting, so the stored order and the method's constness are kept. For an
        // even count the two middle values are averaged: {3,1,2,5} sorts to 1,2,3,5, giving
        // (2+3)/2 = 2.5. Five repetitions give v[2].
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> real_, cpu_;
};

std::string Human(double ns) {
    char buf[32];
    if (ns >= 1e9)
        std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
    else if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    return buf;
}

}  // namespace

// The names are copied into std::string. Callers can therefore pass c_str() of temporaries, as the
// ratio tables in list_bench.cpp and proc_bench.cpp do.
BenchRatio::BenchRatio(const char* ours, const char* baseline, const char* label, bool cpu) {
    Pairs().push_back({ours, baseline, label, cpu});
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Flags the library does not know make the binary exit with 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool header = false;
    for (const Pair& p : Pairs()) {
        const double ours = reporter.Median(p.ours, p.cpu);
        const double base = reporter.Median(p.baseline, p.cpu);
        // A pair is dropped when either side has no samples, for example when filtered out or
        // every run errored. It is also dropped when the baseline is zero, which keeps the ratio
        // finite.
        if (ours < 0 || base <= 0) continue;
        // The header is printed lazily, so a run with no complete pair prints no table.
        if (!header) {
            std::printf("\n%-48s %12s %12s %7s  %s\n", "operation", "ours", "baseline", "ratio",
                        "baseline is (medians, wall time unless marked)");
            header = true;
        }
        // The ratio is ours divided by baseline: 2.00x means our operation took twice the
        // baseline's median.
        std::printf("%-48s %12s %12s %6.2fx  %s%s\n", p.ours.c_str(), Human(ours).c_str(),
                    Human(base).c_str(), ours / base, p.label.c_str(), p.cpu ? " (CPU time)" : "");
    }
    return 0;
}
