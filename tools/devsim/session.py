"""A session: the state directory, the image cache and the devices of one
test process."""
import atexit
import itertools
import os
import re
import shutil
import subprocess
import tempfile

from . import overlay
from .sanitizer import build_is_sanitized
from .device import Device
from .errors import DevsimError, NeedsRoot
from .images import build_image

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_STATE_ROOT = "/var/tmp/devsim"
SHIM_NAME = "libdevsim_vfat.so"


def check_host():
    """Raises NeedsRoot/DevsimError with the reason when devices cannot run here."""
    if os.geteuid() != 0:
        raise NeedsRoot("the device simulator needs root (mount, loop devices, namespaces); "
                        "run the simulator tests as root")
    if not os.path.exists("/dev/loop-control"):
        raise DevsimError("no /dev/loop-control: the kernel offers no loop devices")
    with open("/proc/filesystems") as f:
        fss = f.read().split()
    for fs in ("overlay", "tmpfs", "ext4"):
        if fs not in fss:
            raise DevsimError(f"the kernel has no {fs} filesystem")
    for tool in ("mke2fs", "debugfs", "dumpe2fs", "mkfs.vfat", "mcopy", "mdeltree", "umount"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            raise DevsimError(f"{tool} is missing: run tools/install-deps.sh")


def find_shim(cache_dir):
    """The vfat stand-in library: from the build directory, or compiled on
    the spot from its source when the build has not made it yet."""
    candidates = [os.environ.get("DEVSIM_VFAT_SHIM")]
    if os.environ.get("VESK_BUILD_DIR"):
        candidates.append(os.path.join(os.environ["VESK_BUILD_DIR"], "tools", SHIM_NAME))
    candidates.append(os.path.join(REPO, "build", "tools", SHIM_NAME))
    src = os.path.join(HERE, "vfat_shim.c")
    for c in candidates:
        if c and os.path.isfile(c) and os.path.getmtime(c) >= os.path.getmtime(src):
            return c
    out = os.path.join(cache_dir, SHIM_NAME)
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        raise DevsimError(f"{SHIM_NAME} is not built and there is no C compiler: run make build")
    p = subprocess.run([cc, "-std=gnu11", "-O2", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC",
                        "-fvisibility=hidden", "-o", out, src], capture_output=True, text=True)
    if p.returncode != 0:
        raise DevsimError(f"cannot build {SHIM_NAME}: {p.stderr}")
    return out


NATIVE_CKSUM_NAME = "devsim_cksum"


def find_native_cksum(cache_dir):
    """The native cksum stand-in: from the build directory, or compiled on
    the spot; None (the Python stand-in answers) without a C compiler."""
    candidates = []
    if os.environ.get("VESK_BUILD_DIR"):
        candidates.append(os.path.join(os.environ["VESK_BUILD_DIR"], "tools", NATIVE_CKSUM_NAME))
    candidates.append(os.path.join(REPO, "build", "tools", NATIVE_CKSUM_NAME))
    src = os.path.join(HERE, "cksum_standin.c")
    for c in candidates:
        if os.path.isfile(c) and os.path.getmtime(c) >= os.path.getmtime(src):
            return c
    out = os.path.join(cache_dir, NATIVE_CKSUM_NAME)
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    p = subprocess.run([cc, "-std=gnu11", "-O2", "-Wall", "-Wextra", "-Werror", "-o", out, src],
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise DevsimError(f"cannot build {NATIVE_CKSUM_NAME}: {p.stderr}")
    return out


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def clean_stale(state_root):
    """Removes the state of sessions whose process is gone."""
    try:
        names = os.listdir(state_root)
    except FileNotFoundError:
        return
    for n in names:
        m = re.match(r"s-(\d+)-", n)
        if m and not _pid_alive(int(m.group(1))):
            shutil.rmtree(os.path.join(state_root, n), ignore_errors=True)


def shared_dirs(extra=()):
    """The host directories every device sees read-only at their own paths:
    the source tree, the build directory ($VESK_BUILD_DIR) and the extra
    ones. Tests and tools run the programs they built by their host path,
    wherever the clone lives (even under a directory a device hides)."""
    found = []
    for d in (REPO, os.environ.get("VESK_BUILD_DIR"), *extra):
        if d and os.path.isdir(d):
            real = os.path.realpath(d)
            if real != "/" and real not in found:
                found.append(real)
    # one bind for a directory and what lies below it
    found.sort(key=len)
    out = []
    for d in found:
        if not any(d.startswith(o + "/") for o in out):
            out.append(d)
    return out


class Session:
    def __init__(self, state_root=None, share=(), sanitizer=None):
        """share: host directories shown read-only in every device, besides
        the source tree and $VESK_BUILD_DIR (see shared_dirs). sanitizer:
        give the programs the sanitizers' options and collect their reports
        (devsim/sanitizer.py); None: when $VESK_BUILD_DIR is a sanitized build."""
        check_host()
        self.state_root = os.path.realpath(state_root or os.environ.get("DEVSIM_STATE")
                                           or DEFAULT_STATE_ROOT)
        os.makedirs(self.state_root, mode=0o700, exist_ok=True)
        clean_stale(self.state_root)
        self.dir = tempfile.mkdtemp(prefix=f"s-{os.getpid()}-", dir=self.state_root)
        self.cache = os.path.join(self.dir, "cache")
        self.devdir = os.path.join(self.dir, "dev")
        self.trash = os.path.join(self.dir, "trash")
        os.mkdir(self.cache)
        os.mkdir(self.devdir)
        os.mkdir(self.trash)
        self._trash_count = 0
        self._reapers = []
        self.shim = find_shim(self.cache)
        self.standin_prog = os.path.join(HERE, "standin_prog.py")
        self.native_cksum = find_native_cksum(self.cache)
        self.host_mounts = overlay.host_submounts()
        self.shared = shared_dirs(share)
        if sanitizer is None:
            sanitizer = build_is_sanitized(os.environ.get("VESK_BUILD_DIR"))
        self.sanitizer = sanitizer
        self.devices = []
        self._counter = itertools.count(1)
        self._closed = False
        atexit.register(self.close)

    def device(self, name=None, **description):
        """Creates a device; see Device for the description's keywords."""
        if self._closed:
            raise DevsimError("session closed")
        n = next(self._counter)
        name = name or f"dev{n}"
        if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,40}", name):
            raise DevsimError(f"bad device name {name!r}")
        dev = Device(self, name, **description)
        self.devices.append(dev)
        return dev

    def new_device_dir(self, name):
        d = os.path.join(self.devdir, f"{next(self._counter)}-{name}")
        os.mkdir(d)
        return d

    def forget(self, dev):
        if dev in self.devices:
            self.devices.remove(dev)

    def discard(self, path):
        """Removes a device's state in the background: unlinking on a busy
        disk costs milliseconds per file, which a test should not wait for."""
        dest = os.path.join(self.trash, os.path.basename(path))
        os.rename(path, dest)
        self._trash_count += 1
        self._reapers = [p for p in self._reapers if p.poll() is None]
        if self._trash_count >= 16:
            batch = os.path.join(self.dir, f"trash-{next(self._counter)}")
            os.rename(self.trash, batch)
            os.mkdir(self.trash)
            self._trash_count = 0
            self._reapers.append(subprocess.Popen(["rm", "-rf", "--one-file-system", batch],
                                                  stdin=subprocess.DEVNULL))

    def template(self, img):
        """A cached image file for an Image description; devices copy it."""
        path = os.path.join(self.cache, img.cache_key() + ".img")
        if not os.path.exists(path):
            tmp = path + ".part"
            build_image(img, tmp, self.cache)
            os.rename(tmp, path)
        return path

    def close(self):
        if self._closed:
            return
        self._closed = True
        for dev in list(self.devices):
            dev.destroy()
        for p in self._reapers:
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


_default = None


def default_session():
    global _default
    if _default is None or _default._closed:
        _default = Session()
    return _default
