// Pairs of benchmarks shown side by side at the end of a run: one of our
// operations, the plain way of doing the same work, and the ratio.
#pragma once

struct BenchRatio {
    // Names as the benchmark library prints them, e.g. "BM_ProcExecTrue/256".
    // cpu: compare CPU time instead of wall time, for work done in this
    // process only (steadier on a machine shared with other jobs).
    BenchRatio(const char* ours, const char* baseline, const char* label, bool cpu = false);
};
