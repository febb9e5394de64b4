#include <sys/wait.h>

#include "proc/proc.h"

int VLIBCProcWaitStatus(int status) {
    // -1 is what system() and pclose() give when they could not wait; no
    // real wait status is negative, and none may read as an exit code.
    if (status < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
