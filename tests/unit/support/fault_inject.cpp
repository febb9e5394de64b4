/*
 * Builds a classic BPF seccomp program that makes the listed system calls fail with err and lets
 * every other call through, then installs it on the calling thread. The program first checks the
 * architecture. Then, for each fault, it loads the call number, compares it, optionally tests bits
 * of the third argument, and returns the error. If no fault matches, the last instruction allows
 * the call.
 */
#include "fault_inject.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>

bool InstallFaults(const std::vector<Fault>& faults, int err) {
#if defined(__x86_64__)
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_filter fail =
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA));
    for (const Fault& f : faults) {
        prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (f.arg2Flags) {
            // On a different call number, this jumps over the next three instructions (argument
            // load, JSET and fail) to the next fault's load. If the JSET finds none of the flag
            // bits set, it skips just the fail.
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(f.nr), 0, 3));
            prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, f.arg2Flags, 0, 1));
        } else {
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(f.nr), 0, 1));
        }
        prog.push_back(fail);
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // PR_SET_NO_NEW_PRIVS must be set first, so that a process without privileges may install a
    // filter.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
    (void)faults;
    (void)err;
    return false;
#endif
}
