// System-call faults for tests of rewrites that must survive a failure at any
// step. Install them only in a forked child: they last for the process.
#pragma once

#include <cstdint>
#include <vector>

struct Fault {
    long nr;             // system call to fail
    uint32_t arg2Flags;  // when set: only calls whose third argument has these bits
};

// Makes every listed system call fail with err (a seccomp filter). False when
// filters are not available here; the caller then skips.
bool InstallFaults(const std::vector<Fault>& faults, int err);
