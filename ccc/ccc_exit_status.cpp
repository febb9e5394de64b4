// The exit status of an update that the VM cluster's answer stops.
#include "ccc/ccc.h"

int CCCPrepareExitStatus(int iPrepareResult) {
    switch (iPrepareResult) {
        case 0:
        case 1:
            return 0;
        case 2:
            return CCC_EXIT_HARD;
        case 3:
            return CCC_EXIT_INCOMPATIBLE;
        default:
            return CCC_EXIT_OTHER;
    }
}
