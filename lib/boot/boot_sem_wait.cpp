#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "boot/boot.h"
#include "boot/boot_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "boot/boot_lock";

int VESKBootSemWait() {
    int id = -1;
    if (!VESKBootSemGet(&id)) {
        VLOG(LOG_ERR, "VESKBootSemGet fail\n");
        return 0;
    }
    // Undo: should we die holding it, the kernel gives the semaphore back.
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    if (::semop(id, &op, 1) != 0) {
        VLOG(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    BootSemHeldSet(true);
    return 1;
}
