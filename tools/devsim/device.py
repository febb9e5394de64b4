"""A simulated device: its description, its state on the host, and runs in it."""
import os
import shutil
import socket
import stat

from . import overlay, runner, sanitizer
from .errors import DevsimError
from .images import EXT_TYPES, Image, ImageView, sparse_copy
from .standin import (MODULE_DIR, REAL_DIR, StandIn, check_path, key_of, make_config, Reply,
                      wrapper_script)
from .tree import Dir, File, Symlink, as_entry, normalize_files, write_entry, write_tree

DEFAULT_KERNEL = {
    "vesk_install_flag": "0\n",
    "vesk_hw_version": "VX1000\n",
    "vesk_serial": "2030SIM000001\n",
    "vesk_custom_serial": "\n",
    "vesk_internal_netif_num": "2\n",
    "vesk_mac_addresses": "0011320a0b01\n0011320a0b02\n",
}

# Host values that programs commonly read from /proc/sys/kernel; the device's
# directory replaces the whole of it.
HOST_KERNEL_FILES = ("osrelease", "ostype", "version", "domainname", "pid_max", "ngroups_max",
                     "cap_last_cap", "threads-max", "overflowuid", "overflowgid", "sem", "msgmax",
                     "msgmnb", "msgmni", "shmmax", "shmall", "shmmni", "printk", "random/boot_id",
                     "random/uuid", "random/entropy_avail", "random/poolsize")

# The device's own, initially empty, directories: what the host has there
# never shows through.
OPAQUE_DIRS = ("/tmp", "/run", "/var/log", "/var/tmp", "/mnt", "/media", "/boot", "/root")

CKSUM_SCRIPT = ('case "$1" in -o) [ "$2" = 3 ] || { echo "cksum: -o $2: not supported" >&2; '
                'exit 1; }; shift 2;; esac\n'
                f'exec {REAL_DIR}/{key_of("/usr/bin/cksum")} "$@"\n')

# OS programs every device has as stand-ins: (path, answer).
BUILTIN_STANDINS = (
    ("/usr/bin/cksum", Reply(script=CKSUM_SCRIPT)),   # "-o 3": the POSIX CRC of GNU cksum
    ("/sbin/insmod", Reply()),                        # never the host kernel
    ("/sbin/rmmod", Reply()),
)


def default_boot():
    """The two boot partitions of a typical device, empty: the factory
    partition as FAT, the boot partition as ext2."""
    return {1: Image("vfat", 32768, label="FACTORY"), 2: Image("ext2", 32768)}


class Volume:
    """A data volume mounted at /volumeN.

    Without size_kib or free_kib it is a plain directory on the host (bound
    into the device, free space is the host's). With them it is an image of
    the given filesystem, mounted from `device`; free_kib makes statfs report
    exactly that many KiB available."""

    def __init__(self, files=None, *, size_kib=None, free_kib=None, fs="ext4", device=None):
        self.files = normalize_files(files)
        self.device = device
        self.image = None
        if size_kib is not None or free_kib is not None:
            if fs not in EXT_TYPES:
                raise DevsimError("a volume image is ext2, ext3 or ext4")
            self.image = Image(fs, size_kib, files, free_kib=free_kib)

    def __repr__(self):
        return f"Volume({self.image or 'directory'})"


class Device:
    """One simulated device. Build it through Session.device() or the pytest
    fixtures; everything it holds lives under its state directory."""

    def __init__(self, session, name, *, files=None, kernel=None, boot=None, blockdevs=None,
                 volumes=None, installed=True, hostname=None):
        self.session = session
        self.name = name
        self.hostname = hostname or name
        self.installed = installed
        self.dir = session.new_device_dir(name)
        self.upper = os.path.join(self.dir, "upper")
        self.work = os.path.join(self.dir, "work")
        self.root = os.path.join(self.dir, "root")
        self.kernel_dir = os.path.join(self.dir, "kernel")
        self.images_dir = os.path.join(self.dir, "images")
        self.volumes_dir = os.path.join(self.dir, "volumes")
        self.log_socket_path = os.path.join(self.dir, "log.sock")
        for d in (self.upper, self.work, self.root, self.kernel_dir, self.images_dir,
                  self.volumes_dir):
            os.mkdir(d, 0o755)
        self.layers = overlay.Layers(self.upper, session.host_mounts)
        self.logs = []
        self.runs = []
        self._log_sock = None
        self._closed = False
        self._standin_paths = set()
        self._background = None    # the Background command, while it runs

        # block devices: device path -> (Image, host image file)
        self.blockdevs = {}
        # volumes: mount path -> ("dir", host dir) | ("image", node, fs, host image)
        self.volumes = {}
        try:
            self._make_layer()
            self._make_kernel(kernel)
            for n, img in (boot or {}).items():
                self._add_blockdev(f"/dev/veskboot{n}", img)
            for node, img in (blockdevs or {}).items():
                self._add_blockdev(node, img)
            for i, (path, vol) in enumerate(sorted((volumes or {}).items())):
                self._add_volume(path, vol if vol is not None else Volume(), i + 1)
            for path, entry in normalize_files(files).items():
                self._write_entry(path, entry)
        except BaseException:
            self.destroy()
            raise

    # ---- creation -------------------------------------------------------------
    def _make_layer(self):
        up = self.upper
        for d in OPAQUE_DIRS:
            p = os.path.join(up, d.lstrip("/"))
            os.makedirs(p, exist_ok=True)
            os.setxattr(p, overlay.OPAQUE, b"y")
        os.chmod(os.path.join(up, "tmp"), 0o1777)
        os.chmod(os.path.join(up, "var/tmp"), 0o1777)
        os.chmod(os.path.join(up, "root"), 0o700)
        # The simulator's own state must stay out of sight inside the device.
        state = self.session.state_root
        if not any(state.startswith(d + "/") for d in OPAQUE_DIRS):
            wh = self._mk_upper_file(state)
            os.mknod(wh, stat.S_IFCHR | 0o600, 0)
        if self.installed:
            os.makedirs(os.path.join(up, "initrd"), exist_ok=True)
        elif os.path.lexists("/initrd"):
            os.mknod(os.path.join(up, "initrd"), stat.S_IFCHR | 0o600, 0)
        for d in ("run/devsim/standin", "run/devsim/vfat", "usr/lib/devsim/real"):
            os.makedirs(os.path.join(up, d), exist_ok=True)
        lib = os.path.join(up, MODULE_DIR.lstrip("/"))
        shutil.copyfile(self.session.shim, os.path.join(lib, "libdevsim_vfat.so"))
        shutil.copyfile(self.session.standin_prog, os.path.join(lib, "devsim_standin.py"))
        with open(self._mk_upper_file("/etc/ld.so.preload"), "w") as f:
            f.write(f"{MODULE_DIR}/libdevsim_vfat.so\n")
        for path, reply in BUILTIN_STANDINS:
            self._install_standin(path, make_config(reply))
        if self.session.native_cksum:
            self._install_native_cksum()

    def _mk_upper_file(self, path):
        _, full = self.layers.prepare_write(path)
        return full

    def _make_kernel(self, kernel):
        for name in HOST_KERNEL_FILES:
            try:
                with open(f"/proc/sys/kernel/{name}", "rb") as f:
                    data = f.read()
            except OSError:
                continue
            full = os.path.join(self.kernel_dir, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        with open(os.path.join(self.kernel_dir, "hostname"), "w") as f:
            f.write(self.hostname + "\n")
        values = dict(DEFAULT_KERNEL)
        values.update(kernel or {})
        for name, value in values.items():
            self.set_kernel(name, value)

    def set_kernel(self, name, value):
        """Sets /proc/sys/kernel/<name>; None removes it. Text gets a final
        newline like the kernel's files; bytes are written as they are."""
        full = os.path.join(self.kernel_dir, name)
        if value is None:
            if os.path.exists(full):
                os.unlink(full)
            return
        if isinstance(value, (int, float)):
            value = str(value)
        if isinstance(value, str):
            value = (value if value.endswith("\n") else value + "\n").encode()
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(value)

    def _add_blockdev(self, node, img):
        if not isinstance(img, Image):
            raise DevsimError(f"{node}: give an Image, not {img!r}")
        if not node.startswith("/dev/") or node in self.blockdevs:
            raise DevsimError(f"bad or repeated block device path {node!r}")
        dest = os.path.join(self.images_dir, node[len("/dev/"):].replace("/", "_") + ".img")
        sparse_copy(self.session.template(img), dest)
        self.blockdevs[node] = (img, dest)

    def _add_volume(self, path, vol, n):
        path = os.path.normpath(path)
        if not path.startswith("/volume"):
            raise DevsimError(f"volumes are mounted at /volume...: {path!r}")
        if vol.image is None:
            host = os.path.join(self.volumes_dir, path.strip("/").replace("/", "_"))
            os.mkdir(host, 0o755)
            write_tree(host, vol.files)
            self.volumes[path] = ("dir", host)
        else:
            node = vol.device or f"/dev/vg1/volume_{n}"
            self._add_blockdev(node, vol.image)
            self.volumes[path] = ("image", node, vol.image.fs, self.blockdevs[node][1])

    # ---- files ----------------------------------------------------------------
    def _route(self, path):
        """Where a device path lives between runs: ("layer", canonical path),
        ("host", directory, host path) for the kernel files and directory
        volumes, or ("image", ImageView, path inside)."""
        path = os.path.normpath("/" + path.lstrip("/"))
        if path == "/proc/sys/kernel" or path.startswith("/proc/sys/kernel/"):
            return "host", self.kernel_dir, self._inside(self.kernel_dir,
                                                         path[len("/proc/sys/kernel"):])
        for mp, vol in self.volumes.items():
            if path == mp or path.startswith(mp + "/"):
                inner = path[len(mp):] or "/"
                if vol[0] == "dir":
                    return "host", vol[1], self._inside(vol[1], inner)
                return "image", ImageView(vol[3], vol[2]), inner
        if path == "/dev" or path.startswith("/dev/") or path.startswith("/proc"):
            raise DevsimError(f"{path} exists only while a command runs")
        return "layer", path

    @staticmethod
    def _inside(base, inner):
        """A host path below base whose directories, symlinks followed, stay
        below it: a link made inside the device must never lead the test
        process to the host's own files."""
        full = os.path.join(base, inner.lstrip("/"))
        parent = os.path.realpath(os.path.dirname(full))
        real_base = os.path.realpath(base)
        if parent != real_base and not parent.startswith(real_base + "/"):
            raise DevsimError(f"{inner} leads out of {base} through a symlink")
        return os.path.join(parent, os.path.basename(full)) if inner.strip("/") else real_base

    def host_path(self, path):
        """The host file that holds a device path, or None when it does not
        exist. Files of the host's own root come back as host paths: read
        them, never write them."""
        kind, *rest = self._route(path)
        if kind == "host":
            return rest[1] if os.path.lexists(rest[1]) else None
        if kind == "image":
            raise DevsimError(f"{path} is inside an image: use device.read() or device.image()")
        _, host = self.layers.host_path(rest[0])
        return host

    def read(self, path):
        kind, *rest = self._route(path)
        if kind == "image":
            return rest[0].read(rest[1])
        host = self.host_path(path)
        if host is None:
            raise FileNotFoundError(f"{path} in device {self.name}")
        with open(host, "rb") as f:
            return f.read()

    def read_text(self, path):
        return self.read(path).decode()

    def exists(self, path):
        kind, *rest = self._route(path)
        if kind == "image":
            return rest[0].exists(rest[1])
        try:
            return self.host_path(path) is not None
        except NotADirectoryError:
            return False

    def listdir(self, path):
        kind, *rest = self._route(path)
        if kind == "image":
            return rest[0].listdir(rest[1])
        if kind == "host":
            return sorted(os.listdir(rest[1]))
        names = self.layers.listdir(rest[0])
        # mount points that the simulator adds at run time
        for mp in self.volumes:
            parent, base = os.path.split(mp)
            if os.path.normpath(rest[0]) == parent and base not in names:
                names.append(base)
        return sorted(names)

    def write(self, path, data, mode=0o644):
        """Writes a file into the device (between runs)."""
        self._write_entry(path, File(data, mode) if not isinstance(data, (File, Symlink, Dir))
                          else data)

    def mkdir(self, path, mode=0o755):
        self._write_entry(path, Dir(mode))

    def symlink(self, target, path):
        self._write_entry(path, Symlink(target))

    def install(self, host_file, path, mode=None):
        """Copies a host file into the device, keeping its mode by default."""
        with open(host_file, "rb") as f:
            data = f.read()
        self.write(path, data, stat.S_IMODE(os.stat(host_file).st_mode) if mode is None else mode)

    def remove(self, path):
        kind, *rest = self._route(path)
        if kind == "image":
            rest[0].remove(rest[1])
        elif kind == "host":
            if os.path.isdir(rest[1]) and not os.path.islink(rest[1]):
                shutil.rmtree(rest[1])
            else:
                os.unlink(rest[1])
        else:
            self.layers.remove(rest[0])

    def _write_entry(self, path, entry):
        """Puts one entry at a device path, replacing what is there (a
        symlink there is replaced, not followed)."""
        entry = as_entry(entry)
        kind, *rest = self._route(path)
        if kind == "image":
            if not isinstance(entry, File):
                raise DevsimError("only files can be written into an image from the host")
            rest[0].write(rest[1], entry.content(), entry.mode)
            return
        if kind == "host":
            full = rest[1]
            os.makedirs(os.path.dirname(full), exist_ok=True)
        else:
            _, full = self.layers.prepare_write(rest[0])
        if os.path.islink(full):
            os.unlink(full)
        elif os.path.isdir(full):
            if not isinstance(entry, Dir):
                shutil.rmtree(full)
        elif os.path.lexists(full) and isinstance(entry, Dir):
            os.unlink(full)
        write_entry(full, entry)

    # ---- images and volumes ---------------------------------------------------
    def image(self, node):
        """The image behind a block device, e.g. image("/dev/veskboot2"); also
        accepts 1 or 2 for the boot partitions."""
        if isinstance(node, int):
            node = f"/dev/veskboot{node}"
        if node not in self.blockdevs:
            raise DevsimError(f"device {self.name} has no block device {node}")
        img, path = self.blockdevs[node]
        return ImageView(path, img.fs)

    def volume_free_kib(self, path="/volume1"):
        vol = self.volumes[os.path.normpath(path)]
        if vol[0] == "dir":
            st = os.statvfs(vol[1])
            return st.f_bavail * st.f_frsize // 1024
        return ImageView(vol[3], vol[2]).free_kib()

    # ---- stand-ins --------------------------------------------------------------
    def standin(self, path, stdout=None, stderr=None, rc=0, **kw):
        """Replaces an OS program of the device with a scripted stand-in and
        returns it; see StandIn.script for the answer's fields. Calls go on
        being recorded across runs."""
        check_path(path)
        canon = self._canon_program(path)
        if canon not in self._standin_paths:
            self._install_standin(canon, make_config(Reply()))
        s = StandIn(self, canon)
        s.script(stdout, stderr, rc, **kw)
        return s

    def calls(self, path):
        """Recorded calls of a stand-in."""
        return StandIn(self, self._canon_program(path)).calls

    def get_standin(self, path):
        return StandIn(self, self._canon_program(path))

    def _canon_program(self, path):
        parent, base = os.path.split(os.path.normpath(path))
        return os.path.join(self.layers.resolve(parent)[0], base)

    def _install_standin(self, path, builtin):
        canon = self._canon_program(path)
        real = os.path.join(self.upper, REAL_DIR.lstrip("/"), key_of(canon))
        # The program it replaces stays reachable for answers that pass
        # through to it (a symlink such as /sbin/rmmod -> kmod: its target).
        if canon not in self._standin_paths and not os.path.exists(real):
            try:
                original = self.host_path(canon)
            except NotADirectoryError:
                original = None
            if original and os.path.isfile(original) and os.path.getsize(original) < 64 << 20:
                shutil.copy2(original, real)
        self.write(canon, wrapper_script(canon, builtin), 0o755)
        self._standin_paths.add(canon)

    def _install_native_cksum(self):
        """cksum runs once per list entry: its built-in answer is native, and
        it hands a scripted answer to the Python stand-in."""
        canon = self._canon_program("/usr/bin/cksum")
        builtin = make_config(dict(BUILTIN_STANDINS)["/usr/bin/cksum"])
        self.write(f"{MODULE_DIR}/standin_cksum.py", wrapper_script(canon, builtin, True), 0o644)
        with open(self.session.native_cksum, "rb") as f:
            self.write(canon, f.read(), 0o755)

    # ---- runs -----------------------------------------------------------------
    def run(self, cmd, *, timeout=60, env=None, cwd="/", input=None, capture=True,
            interactive=False, check=False):
        """Runs a command in the device and waits for it.

        cmd:      argument vector, or a string for /bin/sh -c
        env:      environment (added to PATH, HOME, LANG); a key with value
                  None removes it
        input:    bytes or text fed to stdin (else /dev/null)
        capture:  collect stdout/stderr (else they go to the caller's)
        Returns a RunResult; check=True raises when the exit status is not 0.
        """
        argv, full_env = self._command(cmd, env, interactive)
        if isinstance(input, str):
            input = input.encode()
        result = runner.run(self, argv, full_env, cwd, input, timeout, capture, interactive)
        self.logs.extend(result.logs)
        self.runs.append(result)
        if check and result.returncode != 0:
            raise DevsimError(f"{argv!r} failed in {self.name}: {result.describe()}\n"
                              f"stdout: {result.stdout_text}\nstderr: {result.stderr_text}")
        return result

    def start(self, cmd, *, timeout=None, env=None, cwd="/"):
        """Starts a command in the device and returns at once with its
        Background handle: handle.stop() ends it and returns the RunResult.
        cmd and env as for run(); stdin is /dev/null, stdout and stderr are
        collected. timeout (seconds) ends it like a run's timeout; None: it
        runs until stopped, at the latest when the device is destroyed. The
        device runs nothing else meanwhile."""
        from .background import Background
        argv, full_env = self._command(cmd, env, False)
        bg = Background(self, argv, full_env, cwd, timeout)
        self._background = bg
        return bg

    def _command(self, cmd, env, interactive):
        if self._closed:
            raise DevsimError(f"device {self.name} was destroyed")
        if self._background is not None:
            if self._background.running:
                raise DevsimError(f"device {self.name} is running {self._background.argv!r} "
                                  "in the background: stop it first")
            self._background.wait()   # ended by itself: take in its result
        argv = ["/bin/sh", "-c", cmd] if isinstance(cmd, str) else [str(a) for a in cmd]
        if not argv:
            raise DevsimError("empty command")
        full_env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C",
                    "TERM": os.environ.get("TERM", "dumb") if interactive else "dumb"}
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = str(v)
        return argv, self.sanitizer_env(full_env, env)

    def sanitizer_env(self, env, given=None):
        """env with the sanitizers' options when the session's build is
        sanitized (devsim/sanitizer.py); a driver that starts programs in the
        device with an environment of its own passes them on from here.
        given: the caller's values, which come after ours."""
        env = dict(env)
        if self.session.sanitizer:
            sanitizer.add_options(env, env if given is None else given)
        return env

    def log_socket(self):
        if self._log_sock is None:
            if len(os.fsencode(self.log_socket_path)) >= 108:
                raise DevsimError(f"state path too long for a socket: {self.log_socket_path}")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
            s.bind(self.log_socket_path)
            os.chmod(self.log_socket_path, 0o666)
            try:
                s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)   # SO_RCVBUFFORCE
            except OSError:
                pass
            s.setblocking(False)
            self._log_sock = s
        return self._log_sock

    # ---- end ------------------------------------------------------------------
    def destroy(self):
        """Removes everything the device holds on the host."""
        if self._closed:
            return
        try:
            if self._background is not None:
                self._background.stop()
        finally:
            self._closed = True
            self._background = None
            self._destroy_state()

    def _destroy_state(self):
        if self._log_sock is not None:
            self._log_sock.close()
            self._log_sock = None
        self.session.forget(self)
        self.session.discard(self.dir)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.destroy()

    def __repr__(self):
        return f"Device({self.name!r})"
