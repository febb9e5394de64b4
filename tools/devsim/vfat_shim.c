/*
 * Stand-in for the kernel's vfat driver inside a simulated device.
 *
 * The build machine's kernel has no FAT driver and may not load modules, yet
 * the boot partitions of the device are FAT images that the updater mounts
 * with mount(2) as "ext2" first and then "vfat". This library is preloaded
 * into every process of a device (through the device's /etc/ld.so.preload)
 * and takes over mount(2) for fstype "vfat" on a loop device holding a FAT
 * image: it mounts a tmpfs at the target and fills it from the image with
 * mtools; umount(2) writes the tree back into the image before the real
 * unmount. Everything else goes straight to the kernel.
 *
 * Mounted images are remembered in /run/devsim/vfat, one file per mount
 * point, so that unmounts from other processes (umount(8)) and the
 * simulator's end-of-run clean-up find them.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static const char kRegDir[] = "/run/devsim/vfat";
static const char kToolLog[] = "/run/devsim/vfat.log";
static const char kMcopy[] = "/usr/bin/mcopy";
static const char kMdeltree[] = "/usr/bin/mdeltree";
enum { kLoopMajor = 7, kMaxRootScan = 65536 };

struct FatGeom {
    uint64_t dataBytes; /* bytes of the data area: what the partition can hold */
    uint64_t rootOff;   /* first bytes of the root directory */
    uint32_t rootLen;
};

struct Reg {
    char target[PATH_MAX];
    char source[PATH_MAX];
    unsigned long long rdev;  /* device number of the image's loop device */
    unsigned long long stDev; /* st_dev of the tmpfs that stands for it */
    int rw;                   /* was ever writable: write back at unmount */
};

static long RealMount(const char *src, const char *tgt, const char *type, unsigned long flags,
                      const void *data) {
    return syscall(SYS_mount, src, tgt, type, flags, data);
}

static long RealUmount2(const char *tgt, int flags) { return syscall(SYS_umount2, tgt, flags); }

static unsigned Le16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static uint32_t Le32(const unsigned char *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Reads the boot sector; false when the device holds no FAT filesystem,
 * which the kernel answers with EINVAL. */
static bool ReadFatGeom(const char *dev, struct FatGeom *g) {
    unsigned char b[512];
    int fd = open(dev, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = pread(fd, b, sizeof(b), 0);
    close(fd);
    if (n != (ssize_t)sizeof(b) || b[510] != 0x55 || b[511] != 0xAA) return false;
    unsigned bps = Le16(b + 11), spc = b[13], rsv = Le16(b + 14), nfats = b[16];
    unsigned rootEnts = Le16(b + 17);
    uint64_t tot = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
    uint64_t fatSz = Le16(b + 22) ? Le16(b + 22) : Le32(b + 36);
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 ||
        (spc & (spc - 1)) != 0 || rsv == 0 || nfats == 0 || tot == 0 || fatSz == 0)
        return false;
    uint64_t rootSecs = ((uint64_t)rootEnts * 32 + bps - 1) / bps;
    uint64_t dataStart = rsv + nfats * fatSz + rootSecs;
    if (dataStart >= tot) return false;
    g->dataBytes = (tot - dataStart) * bps;
    if (rootEnts != 0) {
        g->rootOff = (rsv + nfats * fatSz) * bps;
        g->rootLen = (uint32_t)(rootSecs * bps);
    } else {
        uint32_t rootClus = Le32(b + 44);
        if (rootClus < 2) return false;
        g->rootOff = (dataStart + (uint64_t)(rootClus - 2) * spc) * bps;
        g->rootLen = spc * bps;
    }
    if (g->rootLen > kMaxRootScan) g->rootLen = kMaxRootScan;
    return true;
}

/* mtools fails on wildcards that match nothing, so an empty root directory
 * must be recognised up front. Unsure answers count as "not empty". */
static bool RootIsEmpty(const char *dev, const struct FatGeom *g) {
    unsigned char *buf = malloc(g->rootLen);
    if (!buf) return false;
    bool empty = false;
    int fd = open(dev, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && pread(fd, buf, g->rootLen, (off_t)g->rootOff) == (ssize_t)g->rootLen) {
        for (uint32_t off = 0; off + 32 <= g->rootLen; off += 32) {
            const unsigned char *e = buf + off;
            unsigned attr = e[11];
            if (e[0] == 0x00) {
                empty = true;
                break;
            }
            if (e[0] == 0xE5 || attr == 0x0F) continue;    /* deleted, long-name part */
            if ((attr & 0x08) && !(attr & 0x10)) continue; /* volume label */
            break;
        }
    }
    if (fd >= 0) close(fd);
    free(buf);
    return empty;
}

/* Runs an mtools program with its output kept away from the caller's
 * streams. The caller may have SIGCHLD ignored, which would hide the
 * child's status, so the default disposition is restored meanwhile. */
static int RunTool(char *const argv[]) {
    static char *const env[] = {"PATH=/usr/bin:/bin", "MTOOLS_SKIP_CHECK=1", "LC_ALL=C", NULL};
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &old);
    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDWR);
        int log = open(kToolLog, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
        }
        dup2(log >= 0 ? log : nul, 2);
        umask(022);
        execve(argv[0], argv, env);
        _exit(127);
    }
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGCHLD, &old, NULL);
    if (pid < 0 || status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void RegPath(const char *target, char *out, size_t n) {
    uint64_t h = 1469598103934665603ULL; /* FNV-1a: fixed-length file names */
    for (const unsigned char *p = (const unsigned char *)target; *p; ++p) {
        h ^= *p;
        h *= 1099511628211ULL;
    }
    snprintf(out, n, "%s/%016llx", kRegDir, (unsigned long long)h);
}

static bool RegRead(const char *file, struct Reg *r) {
    FILE *f = fopen(file, "re");
    if (!f) return false;
    bool ok = fgets(r->target, sizeof(r->target), f) && fgets(r->source, sizeof(r->source), f) &&
              fscanf(f, "%llu %llu %d", &r->rdev, &r->stDev, &r->rw) == 3;
    fclose(f);
    if (!ok) return false;
    r->target[strcspn(r->target, "\n")] = '\0';
    r->source[strcspn(r->source, "\n")] = '\0';
    return true;
}

static bool RegLoad(const char *target, struct Reg *r) {
    char file[PATH_MAX];
    RegPath(target, file, sizeof(file));
    return RegRead(file, r) && strcmp(r->target, target) == 0;
}

static void RegStore(const struct Reg *r) {
    char file[PATH_MAX], tmp[PATH_MAX + 8];
    mkdir("/run/devsim", 0755);
    mkdir(kRegDir, 0755);
    RegPath(r->target, file, sizeof(file));
    snprintf(tmp, sizeof(tmp), "%s.tmp", file);
    FILE *f = fopen(tmp, "we");
    if (!f) return;
    fprintf(f, "%s\n%s\n%llu %llu %d\n", r->target, r->source, r->rdev, r->stDev, r->rw);
    if (fclose(f) == 0) rename(tmp, file);
}

static void RegRemove(const char *target) {
    char file[PATH_MAX];
    RegPath(target, file, sizeof(file));
    unlink(file);
}

/* True when the registered mount point still shows the tmpfs we mounted. */
static bool RegLive(const struct Reg *r) {
    struct stat st;
    return stat(r->target, &st) == 0 && (unsigned long long)st.st_dev == r->stDev;
}

/* Finds another live mount of the same image (by loop device number when
 * rdev is given, else by tmpfs device), other than `self`. */
static bool RegFindOther(const char *self, unsigned long long rdev, unsigned long long stDev,
                         struct Reg *out) {
    DIR *d = opendir(kRegDir);
    if (!d) return false;
    bool found = false;
    struct dirent *de;
    while (!found && (de = readdir(d)) != NULL) {
        if (de->d_name[0] == '.' || strchr(de->d_name, '.')) continue;
        char file[PATH_MAX];
        snprintf(file, sizeof(file), "%s/%s", kRegDir, de->d_name);
        struct Reg r;
        if (!RegRead(file, &r) || (self && strcmp(r.target, self) == 0)) continue;
        if ((rdev ? r.rdev == rdev : r.stDev == stDev) && RegLive(&r)) {
            *out = r;
            found = true;
        }
    }
    closedir(d);
    return found;
}

/* Makes the image hold exactly the tree under the mount point: empty its
 * root directory, then copy every top-level entry back. */
static int Flush(const struct Reg *r) {
    struct FatGeom g;
    if (!ReadFatGeom(r->source, &g)) return -1;
    if (!RootIsEmpty(r->source, &g)) {
        char *del[] = {(char *)kMdeltree, "-i", (char *)r->source, "::*", NULL};
        if (RunTool(del) != 0) return -1;
    }
    DIR *d = opendir(r->target);
    if (!d) return -1;
    size_t cap = 16, n = 0;
    char **argv = calloc(cap, sizeof(char *));
    const char *head[] = {kMcopy, "-s", "-n", "-m", "-Q", "-D", "o", "-i", r->source};
    const size_t nhead = sizeof(head) / sizeof(head[0]);
    int rc = argv ? 0 : -1;
    for (size_t i = 0; argv && i < nhead; ++i) argv[n++] = strdup(head[i]);
    struct dirent *de;
    while (rc == 0 && (de = readdir(d)) != NULL) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        if (n + 3 >= cap) {
            char **grown = realloc(argv, 2 * cap * sizeof(char *));
            if (!grown) {
                rc = -1;
                break;
            }
            argv = grown;
            cap *= 2;
        }
        if (asprintf(&argv[n], "%s/%s", r->target, de->d_name) < 0) {
            rc = -1;
            break;
        }
        ++n;
    }
    closedir(d);
    if (rc == 0 && n > nhead) {
        argv[n++] = strdup("::/");
        argv[n] = NULL;
        rc = RunTool(argv) == 0 ? 0 : -1;
    }
    for (size_t i = 0; argv && i < n; ++i) free(argv[i]);
    free(argv);
    return rc;
}

static int VfatMount(const char *source, const char *target, unsigned long flags) {
    struct stat st;
    char src[PATH_MAX], tgt[PATH_MAX];
    if (!source || !target) {
        errno = EFAULT;
        return -1;
    }
    if (stat(source, &st) != 0) return -1;
    if (!S_ISBLK(st.st_mode)) {
        errno = ENOTBLK;
        return -1;
    }
    /* Only the simulator's loop-backed images are served; anything else
     * behaves as on a kernel without the driver. */
    if (major(st.st_rdev) != kLoopMajor) {
        errno = ENODEV;
        return -1;
    }
    struct FatGeom g;
    if (!ReadFatGeom(source, &g)) {
        errno = EINVAL;
        return -1;
    }
    if (!realpath(source, src) || !realpath(target, tgt)) return -1;

    struct Reg r;
    memset(&r, 0, sizeof(r));
    snprintf(r.target, sizeof(r.target), "%s", tgt);
    snprintf(r.source, sizeof(r.source), "%s", src);
    r.rdev = st.st_rdev;
    r.rw = !(flags & MS_RDONLY);

    /* A second mount of the same device shares the first one's tree, as the
     * kernel shares one superblock. */
    struct Reg other;
    if (RegFindOther(tgt, r.rdev, 0, &other)) {
        if (RealMount(other.target, tgt, NULL, MS_BIND, NULL) != 0) return -1;
        if (flags & MS_RDONLY) RealMount(NULL, tgt, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL);
        r.stDev = other.stDev;
        r.rw |= other.rw;
        RegStore(&r);
        return 0;
    }

    const unsigned long keep = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_SYNCHRONOUS | MS_DIRSYNC |
                               MS_NOATIME | MS_NODIRATIME | MS_RELATIME | MS_SILENT;
    char opts[80];
    snprintf(opts, sizeof(opts), "size=%llu,mode=0755",
             (unsigned long long)((g.dataBytes + 4095) / 4096 * 4096));
    if (RealMount(source, tgt, "tmpfs", flags & keep, opts) != 0) return -1;
    if (!RootIsEmpty(src, &g)) {
        char *fill[] = {(char *)kMcopy, "-s", "-n", "-m", "-Q", "-i", src, "::*", tgt, NULL};
        if (RunTool(fill) != 0) {
            RealUmount2(tgt, MNT_DETACH);
            errno = EIO;
            return -1;
        }
    }
    if (flags & MS_RDONLY)
        RealMount(NULL, tgt, NULL, MS_REMOUNT | MS_RDONLY | (flags & keep), NULL);
    struct stat mst;
    if (stat(tgt, &mst) == 0) r.stDev = mst.st_dev;
    RegStore(&r);
    return 0;
}

EXPORT int mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                 const void *data) {
    const unsigned long special =
        MS_REMOUNT | MS_BIND | MS_MOVE | MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE;
    char tgt[PATH_MAX];
    struct Reg r;
    if ((flags & MS_REMOUNT) && !(flags & MS_BIND) && target && realpath(target, tgt) &&
        RegLoad(tgt, &r) && RegLive(&r)) {
        /* vfat options mean nothing to the tmpfs underneath. */
        long rc = RealMount(NULL, tgt, NULL, flags, NULL);
        if (rc == 0 && !(flags & MS_RDONLY) && !r.rw) {
            r.rw = 1;
            RegStore(&r);
        }
        return (int)rc;
    }
    if (!(flags & special) && fstype && strcmp(fstype, "vfat") == 0)
        return VfatMount(source, target, flags);
    return (int)RealMount(source, target, fstype, flags, data);
}

EXPORT int umount2(const char *target, int flags) {
    char tgt[PATH_MAX];
    struct Reg r, other;
    if (target && realpath(target, tgt) && RegLoad(tgt, &r)) {
        bool live = RegLive(&r);
        if (live && r.rw && !RegFindOther(tgt, 0, r.stDev, &other) && Flush(&r) != 0) {
            errno = EIO;
            return -1;
        }
        long rc = RealUmount2(tgt, flags);
        if (rc == 0 || !live) RegRemove(tgt);
        return (int)rc;
    }
    return (int)RealUmount2(target, flags);
}

EXPORT int umount(const char *target) { return umount2(target, 0); }
