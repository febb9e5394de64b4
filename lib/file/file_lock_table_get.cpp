#include <pthread.h>

#include <cerrno>
#include <cstdio>

#include "file/file.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_lock_table_get";

namespace {

#define LOCK_ROW(bit, name) \
    { nullptr, "/run/vesksdk/lock/" name, (bit), 0, 0 }

// The order of the rows is the order in which a multi-kind request takes its
// locks; every process keeps it, so two requests never wait on each other
// crosswise.
thread_local LockTable t_table = {{
    LOCK_ROW(0x800, "lock_veskinfo"),
    LOCK_ROW(0x10, "lock_pw"),
    LOCK_ROW(0x20, "lock_gr"),
    LOCK_ROW(0x80, "lock_rc"),
    LOCK_ROW(0x100, "lock_host"),
    LOCK_ROW(0x40, "lock_smb"),
    LOCK_ROW(0x200, "lock_exports"),
    LOCK_ROW(0x400, "lock_nw"),
    LOCK_ROW(0x1000, "lock_apple"),
    LOCK_ROW(0x2000, "lock_snmp"),
    LOCK_ROW(0x4000, "lock_win"),
    LOCK_ROW(0x8000, "lock_tapebkp"),
    LOCK_ROW(0x10000, "lock_connect"),
    LOCK_ROW(0x20000, "lock_usbidmap"),
    LOCK_ROW(0x40000, "lock_duseruid"),
    LOCK_ROW(0x80000, "lock_dusergid"),
    LOCK_ROW(0x100000, "lock_fstab"),
    LOCK_ROW(0x200000, "lock_hotswap"),
    LOCK_ROW(0x400000, "lock_space"),
    LOCK_ROW(0x800000, "lock_ttys1"),
    LOCK_ROW(0x1000000, "lock_srvmgr"),
    LOCK_ROW(0x2000000, "lock_veskmount"),
    LOCK_ROW(0x4000000, "lock_lunbkptask"),
    LOCK_ROW(0x8000000, "lock_lunbkp_env"),
    LOCK_ROW(0x10000000, "lock_pkg"),
    LOCK_ROW(0x20000000, "lock_ftp_currlog"),
    LOCK_ROW(0x40000000, "lock_sshd_refernce"),
    LOCK_ROW(0x80000000, "lock_sftp_currlog"),
}};

#undef LOCK_ROW

void ReleaseInChild() { VLIBCFileLockTableRelease(); }

// Registered once when the program starts: a forked child must never believe
// it holds its parent's locks.
struct ForkHandler {
    ForkHandler() {
        const int rc = ::pthread_atfork(nullptr, nullptr, ReleaseInChild);
        if (rc != 0) {
            errno = rc;
            VLOG(LOG_ERR, "Failed to register fork handler (%m)");
        }
    }
};
const ForkHandler g_forkHandler;

}  // namespace

LockTable* VLIBCFileLockTableGet() { return &t_table; }

void VLIBCFileLockTableRelease() {
    // Only our descriptors are closed, never flock(LOCK_UN): the lock belongs
    // to the open file shared with the parent, which still holds it.
    for (LockTableRow& row : t_table.rgRow) {
        if (row.fp) (void)std::fclose(row.fp);
        row.fp = nullptr;
        row.nCount = 0;
        row.nMode = 0;
    }
}
