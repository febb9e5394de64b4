/* Kill points for the simulator's crash and power-cut matrices.
 *
 * Preloaded into every process of a device (listed first in the device's
 * /etc/ld.so.preload). While /tmp/killpoint/target exists when a process
 * first changes something, each call that changes the boot partition
 * (/tmp/bootmnt, /boot/efi) or the volume (/volume1) -- open for writing,
 * write, copy_file_range, truncate, fallocate, rename, unlink, mkdir, rmdir,
 * fsync, sync, mount, umount -- counts as one point, across all processes,
 * in /tmp/killpoint/count; /tmp/killpoint/events lists them. The call that
 * reaches the target number N ("N kill" or "N stop") does not happen: its
 * point goes to /tmp/killpoint/hit and the process group in
 * /tmp/killpoint/pgid gets SIGKILL (a crash) or SIGSTOP (frozen, so the
 * host can copy the devices' images as they are: a power cut). A target of
 * 0 only counts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define DIR_ "/tmp/killpoint/"

static int g_armed = -1;

/* The simulator's FAT stand-in fills and writes back its trees with mtools:
 * that is the stand-in's doing, not the run's, and a real kernel mount has
 * no such steps. */
static int StandInTool(void) {
    char exe[PATH_MAX];
    ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    const char *base = strrchr(exe, '/');
    return strcmp(base ? base + 1 : exe, "mtools") == 0;
}

static int Armed(void) {
    if (g_armed < 0) {
        int saved = errno;
        g_armed = syscall(SYS_faccessat, AT_FDCWD, DIR_ "target", F_OK) == 0 && !StandInTool();
        errno = saved;
    }
    return g_armed;
}

static int Relevant(const char *p) {
    static const char *const pre[] = {"/tmp/bootmnt", "/boot/efi", "/volume1"};
    for (size_t i = 0; i < sizeof pre / sizeof *pre; ++i) {
        size_t n = strlen(pre[i]);
        if (strncmp(p, pre[i], n) == 0 && (p[n] == '\0' || p[n] == '/')) return 1;
    }
    return 0;
}

static void FdPath(int fd, char *out, size_t cb) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, out, cb - 1);
    out[n > 0 ? n : 0] = '\0';
}

static void Absolute(int dirfd, const char *p, char *out, size_t cb) {
    if (!p) {
        out[0] = '\0';
        return;
    }
    if (p[0] == '/') {
        snprintf(out, cb, "%s", p);
        return;
    }
    char dir[PATH_MAX] = "";
    if (dirfd == AT_FDCWD) {
        if (!getcwd(dir, sizeof dir)) dir[0] = '\0';
    } else {
        FdPath(dirfd, dir, sizeof dir);
    }
    snprintf(out, cb, "%s/%s", dir, p);
}

static long ReadNum(const char *path, char *mode, size_t cbMode) {
    int fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[64] = "";
    ssize_t n = syscall(SYS_read, fd, buf, sizeof buf - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    long v = -1;
    char m[16] = "";
    if (sscanf(buf, "%ld %15s", &v, m) < 1) return -1;
    if (mode) snprintf(mode, cbMode, "%s", m);
    return v;
}

static void Append(const char *path, const char *text) {
    int fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, text, strlen(text));
    syscall(SYS_close, fd);
}

/* One point; returns only when the call may go ahead. */
static void Point(const char *op, const char *path) {
    if (!Armed() || !Relevant(path)) return;
    int saved = errno;
    int fd = syscall(SYS_openat, AT_FDCWD, DIR_ "count", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        errno = saved;
        return;
    }
    flock(fd, LOCK_EX);
    char buf[32] = "";
    ssize_t n = syscall(SYS_pread64, fd, buf, sizeof buf - 1, 0);
    long count = n > 0 ? atol(buf) : 0;
    ++count;
    int len = snprintf(buf, sizeof buf, "%ld\n", count);
    syscall(SYS_pwrite64, fd, buf, len, 0);

    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "%ld %s %s\n", count, op, path);
    Append(DIR_ "events", line);
    char mode[16] = "";
    long target = ReadNum(DIR_ "target", mode, sizeof mode);
    if (target > 0 && count == target) {
        Append(DIR_ "hit", line);
        long pgid = ReadNum(DIR_ "pgid", NULL, 0);
        int sig = strcmp(mode, "stop") == 0 ? SIGSTOP : SIGKILL;
        flock(fd, LOCK_UN);
        syscall(SYS_close, fd);
        if (pgid > 1) kill((pid_t)-pgid, sig);
        /* Not in that group: this process alone. */
        kill(getpid(), sig);
    }
    flock(fd, LOCK_UN);
    syscall(SYS_close, fd);
    errno = saved;
}

static void PointAt(const char *op, int dirfd, const char *p) {
    if (!Armed()) return;
    char abs[PATH_MAX * 2];
    Absolute(dirfd, p, abs, sizeof abs);
    Point(op, abs);
}

static void PointFd(const char *op, int fd) {
    if (!Armed()) return;
    char path[PATH_MAX];
    FdPath(fd, path, sizeof path);
    Point(op, path);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define WRITE_FLAGS (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)

static mode_t ModeArg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

EXPORT int open(const char *p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = ModeArg(flags, ap);
    va_end(ap);
    if (flags & WRITE_FLAGS) PointAt("open", AT_FDCWD, p);
    return REAL(open)(p, flags, m);
}
EXPORT int open64(const char *p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = ModeArg(flags, ap);
    va_end(ap);
    if (flags & WRITE_FLAGS) PointAt("open", AT_FDCWD, p);
    return REAL(open64)(p, flags, m);
}
EXPORT int openat(int d, const char *p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = ModeArg(flags, ap);
    va_end(ap);
    if (flags & WRITE_FLAGS) PointAt("open", d, p);
    return REAL(openat)(d, p, flags, m);
}
EXPORT int openat64(int d, const char *p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t m = ModeArg(flags, ap);
    va_end(ap);
    if (flags & WRITE_FLAGS) PointAt("open", d, p);
    return REAL(openat64)(d, p, flags, m);
}
EXPORT int creat(const char *p, mode_t m) {
    PointAt("open", AT_FDCWD, p);
    return REAL(creat)(p, m);
}
EXPORT ssize_t write(int fd, const void *b, size_t n) {
    if (fd > 2) PointFd("write", fd);
    return REAL(write)(fd, b, n);
}
EXPORT ssize_t pwrite(int fd, const void *b, size_t n, off_t o) {
    PointFd("write", fd);
    return REAL(pwrite)(fd, b, n, o);
}
EXPORT ssize_t pwrite64(int fd, const void *b, size_t n, off_t o) {
    PointFd("write", fd);
    return REAL(pwrite64)(fd, b, n, o);
}
EXPORT ssize_t copy_file_range(int i, loff_t *oi, int o, loff_t *oo, size_t n, unsigned f) {
    PointFd("copy", o);
    return REAL(copy_file_range)(i, oi, o, oo, n, f);
}
EXPORT int ftruncate(int fd, off_t l) {
    PointFd("truncate", fd);
    return REAL(ftruncate)(fd, l);
}
EXPORT int ftruncate64(int fd, off_t l) {
    PointFd("truncate", fd);
    return REAL(ftruncate64)(fd, l);
}
EXPORT int fallocate(int fd, int m, off_t o, off_t l) {
    PointFd("fallocate", fd);
    return REAL(fallocate)(fd, m, o, l);
}
EXPORT int fsync(int fd) {
    PointFd("fsync", fd);
    return REAL(fsync)(fd);
}
EXPORT int fdatasync(int fd) {
    PointFd("fsync", fd);
    return REAL(fdatasync)(fd);
}
EXPORT int syncfs(int fd) {
    PointFd("sync", fd);
    return REAL(syncfs)(fd);
}
EXPORT void sync(void) {
    if (Armed()) Point("sync", "/volume1");
    REAL(sync)();
}
EXPORT int rename(const char *a, const char *b) {
    PointAt("rename", AT_FDCWD, b);
    return REAL(rename)(a, b);
}
EXPORT int renameat(int da, const char *a, int db, const char *b) {
    PointAt("rename", db, b);
    return REAL(renameat)(da, a, db, b);
}
EXPORT int renameat2(int da, const char *a, int db, const char *b, unsigned f) {
    PointAt("rename", db, b);
    return REAL(renameat2)(da, a, db, b, f);
}
EXPORT int unlink(const char *p) {
    PointAt("unlink", AT_FDCWD, p);
    return REAL(unlink)(p);
}
EXPORT int unlinkat(int d, const char *p, int f) {
    PointAt("unlink", d, p);
    return REAL(unlinkat)(d, p, f);
}
EXPORT int rmdir(const char *p) {
    PointAt("rmdir", AT_FDCWD, p);
    return REAL(rmdir)(p);
}
EXPORT int mkdir(const char *p, mode_t m) {
    PointAt("mkdir", AT_FDCWD, p);
    return REAL(mkdir)(p, m);
}
EXPORT int mkdirat(int d, const char *p, mode_t m) {
    PointAt("mkdir", d, p);
    return REAL(mkdirat)(d, p, m);
}
EXPORT int mount(const char *s, const char *t, const char *type, unsigned long f, const void *d) {
    PointAt("mount", AT_FDCWD, t);
    return REAL(mount)(s, t, type, f, d);
}
EXPORT int umount2(const char *t, int f) {
    PointAt("umount", AT_FDCWD, t);
    return REAL(umount2)(t, f);
}
EXPORT int umount(const char *t) {
    PointAt("umount", AT_FDCWD, t);
    return REAL(umount)(t);
}
