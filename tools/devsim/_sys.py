"""Thin wrappers over the Linux calls that Python 3.11 does not offer."""
import ctypes
import errno
import fcntl
import os
import struct

_libc = ctypes.CDLL(None, use_errno=True)

CLONE_NEWNS = 0x00020000
CLONE_NEWUTS = 0x04000000
CLONE_NEWIPC = 0x08000000
CLONE_NEWPID = 0x20000000

MS_RDONLY = 0x1
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_NOEXEC = 0x8
MS_REMOUNT = 0x20
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 0x2

PR_SET_PDEATHSIG = 1
PR_CAPBSET_DROP = 24
CAP_SYS_MODULE = 16
CAP_SYS_TIME = 25

SYS_pivot_root = 155

LOOP_CLR_FD = 0x4C01
LOOP_CONFIGURE = 0x4C0A
LOOP_CTL_GET_FREE = 0x4C82
LO_FLAGS_READ_ONLY = 1
LO_FLAGS_AUTOCLEAR = 4
LOOP_MAJOR = 7


def _check(rc, what):
    if rc != 0:
        e = ctypes.get_errno()
        raise OSError(e, f"{what}: {os.strerror(e)}")


def _b(s):
    return None if s is None else os.fsencode(s)


def unshare(flags):
    _check(_libc.unshare(ctypes.c_int(flags)), "unshare")


def mount(source, target, fstype=None, flags=0, data=None):
    _check(_libc.mount(_b(source), _b(target), _b(fstype), ctypes.c_ulong(flags), _b(data)),
           f"mount {target}")


def umount2(target, flags=0):
    _check(_libc.umount2(_b(target), ctypes.c_int(flags)), f"umount {target}")


def pivot_root(new_root, put_old):
    _check(_libc.syscall(ctypes.c_long(SYS_pivot_root), _b(new_root), _b(put_old)), "pivot_root")


def prctl(option, arg):
    _check(_libc.prctl(ctypes.c_int(option), ctypes.c_ulong(arg), ctypes.c_ulong(0),
                       ctypes.c_ulong(0), ctypes.c_ulong(0)), "prctl")


class Loop:
    """One attached loop device. The kernel drops it by itself (autoclear)
    once nothing holds it any more, so a crashed run cannot leak it."""

    def __init__(self, image, readonly=False):
        self.image = image
        self.fd = -1
        self.number = -1
        backing = os.open(image, (os.O_RDONLY if readonly else os.O_RDWR) | os.O_CLOEXEC)
        try:
            ctl = os.open("/dev/loop-control", os.O_RDWR | os.O_CLOEXEC)
            try:
                for _ in range(64):
                    number = fcntl.ioctl(ctl, LOOP_CTL_GET_FREE)
                    try:
                        fd = os.open(f"/dev/loop{number}", os.O_RDWR | os.O_CLOEXEC)
                    except FileNotFoundError:
                        continue
                    flags = LO_FLAGS_AUTOCLEAR | (LO_FLAGS_READ_ONLY if readonly else 0)
                    name = os.fsencode(image)[-63:]
                    # struct loop_config: fd, block_size, loop_info64, reserved
                    info = struct.pack("=QQQQQIIII64s64s32s2Q", 0, 0, 0, 0, 0, 0, 0, 0, flags,
                                       name, b"", b"", 0, 0)
                    config = struct.pack("=II", backing, 0) + info + bytes(64)
                    try:
                        fcntl.ioctl(fd, LOOP_CONFIGURE, config)
                    except OSError as e:
                        os.close(fd)
                        if e.errno == errno.EBUSY:   # taken by someone else meanwhile
                            continue
                        raise
                    self.fd, self.number = fd, number
                    break
                else:
                    raise OSError(errno.EBUSY, "no free loop device")
            finally:
                os.close(ctl)
        finally:
            os.close(backing)

    @property
    def path(self):
        return f"/dev/loop{self.number}"

    @property
    def rdev(self):
        return os.makedev(LOOP_MAJOR, self.number)

    def backing_file(self):
        try:
            with open(f"/sys/block/loop{self.number}/loop/backing_file") as f:
                return f.read().strip()
        except OSError:
            return None

    def detach(self):
        if self.fd < 0:
            return
        # Writes through the device node sit in the block device's page cache
        # while anyone (we) holds it open: push them into the image file.
        try:
            os.fsync(self.fd)
        except OSError:
            pass
        try:
            fcntl.ioctl(self.fd, LOOP_CLR_FD)
        except OSError:
            pass   # still busy: autoclear finishes the job when the last user goes
        os.close(self.fd)
        self.fd = -1

    def is_attached_to_image(self):
        return self.backing_file() == os.path.realpath(self.image)
