#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

int VESKBootSemSignal() {
    // A signal without a wait would raise the semaphore to 2 and let two
    // holders in at once.
    if (!BootSemHeld()) {
        VLOG(LOG_ERR, "boot lock not held by this process, no signal");
        return 0;
    }
    int id = -1;
    if (!VESKBootSemGet(&id)) {
        VLOG(LOG_ERR, "VESKBootSemGet fail\n");
        return 0;
    }
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    if (::semop(id, &op, 1) != 0) {
        VLOG(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    BootSemHeldSet(false);
    return 1;
}
