#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "boot/boot.h"

int VESKBootSemGet(int* pSemId) {
    if (!pSemId) return 0;
    int id = ::semget(kBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        // We made the set: it starts free. Whoever finds it later must not
        // reset it, or a holder's lock would be lost.
        if (::semctl(id, 0, SETVAL, 1) != 0) return 0;
    } else {
        if (errno != EEXIST) return 0;
        id = ::semget(kBootSemKey, 1, 0666);
        if (id < 0) return 0;
    }
    *pSemId = id;
    return 1;
}
