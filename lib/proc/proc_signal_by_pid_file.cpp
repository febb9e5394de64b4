/*
 * Reads a process id from a pid file, then signals or probes that process. A file that does not
 * start with an unsigned number reads as 0, which the signal step rejects as an open error.
 */
#include <signal.h>

#include <cstdio>

#include "proc/proc.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_signal_by_pid_file";

int VLIBCProcPidFileRead(const char* path) {
    if (!path) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFile fp(std::fopen(path, "re"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    unsigned int pid = 0;
    if (std::fscanf(fp.get(), "%u\n", &pid) != 1) return 0;
    return static_cast<int>(pid);
}

int VLIBCProcSignalByPidFile(const char* path, int signo) {
    if (!path || signo < 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // 0 and negative ids would signal whole process groups, or everyone.
    const int pid = VLIBCProcPidFileRead(path);
    if (pid <= 0) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    if (::kill(pid, signo) != 0) {
        VSETERR(VERR_SYSTEM);
        return -1;
    }
    return 0;
}

int VLIBCProcAliveByPidFile(const char* path) {
    // Signal 0 only checks that the process exists and may be signalled; any failure, a bad file
    // included, counts as not alive.
    return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
