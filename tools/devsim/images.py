"""Block-device images: what a test asks for, how it is built, how it is read."""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile

from .errors import DevsimError
from .tree import Dir, File, Symlink, normalize_files, write_tree

EXT_TYPES = ("ext2", "ext3", "ext4")
FS_TYPES = EXT_TYPES + ("vfat", None)


class Image:
    """The content of one block device of a device.

    fs:        "ext2", "ext3", "ext4", "vfat" or None (a raw, zero-filled device)
    size_kib:  size of the device; for ext* images with free_kib it is computed
    files:     {path inside the filesystem: str | bytes | File | Symlink | Dir}
    free_kib:  ext* only: the free space that statfs reports once mounted
               (blocks available to unprivileged users), exact to the KiB
    label:     filesystem label
    readonly:  attach the loop device read-only
    """

    def __init__(self, fs="ext2", size_kib=None, files=None, *, free_kib=None, label=None,
                 readonly=False):
        if fs not in FS_TYPES:
            raise DevsimError(f"unknown filesystem type {fs!r}; use one of {FS_TYPES}")
        if free_kib is not None and fs not in EXT_TYPES:
            raise DevsimError("an exact free space needs an ext2/ext3/ext4 image")
        if free_kib is None and size_kib is None:
            raise DevsimError("give the image a size_kib or a free_kib")
        if fs is None and files:
            raise DevsimError("a raw image cannot hold files")
        self.fs = fs
        self.size_kib = size_kib
        self.free_kib = free_kib
        self.files = normalize_files(files)
        self.label = label
        self.readonly = readonly

    def cache_key(self):
        h = hashlib.sha256()
        h.update(json.dumps([self.fs, self.size_kib, self.free_kib, self.label]).encode())
        for path in sorted(self.files):
            h.update(path.encode() + b"\0" + self.files[path].digest())
        return h.hexdigest()[:32]

    def __repr__(self):
        return f"Image(fs={self.fs!r}, size_kib={self.size_kib}, free_kib={self.free_kib})"


def _run(argv, **kw):
    p = subprocess.run(argv, capture_output=True, **kw)
    if p.returncode != 0:
        raise DevsimError(f"{' '.join(map(str, argv))} failed ({p.returncode}): "
                          f"{p.stderr.decode(errors='replace').strip()}")
    return p


def sparse_copy(src, dst):
    """Copies an image without filling its holes."""
    with open(src, "rb") as fi, open(dst, "wb") as fo:
        size = os.fstat(fi.fileno()).st_size
        pos = 0
        while pos < size:
            try:
                data = os.lseek(fi.fileno(), pos, os.SEEK_DATA)
            except OSError:   # ENXIO: only a hole is left
                break
            hole = os.lseek(fi.fileno(), data, os.SEEK_HOLE)
            off = data
            while off < hole:
                n = os.copy_file_range(fi.fileno(), fo.fileno(), hole - off, off, off)
                if n <= 0:
                    raise DevsimError(f"copy of {src} stalled")
                off += n
            pos = hole
        fo.truncate(size)


# ---- building ---------------------------------------------------------------

def ext_superblock(path):
    """(blocks, reserved, free, block size, has extents) from an ext2/3/4 image."""
    with open(path, "rb") as f:
        f.seek(1024)
        sb = f.read(1024)
    blocks, reserved, free = struct.unpack_from("<III", sb, 4)
    log_bs = struct.unpack_from("<I", sb, 24)[0]
    incompat = struct.unpack_from("<I", sb, 96)[0]
    if incompat & 0x80:   # 64bit: high words
        bh, rh, fh = struct.unpack_from("<III", sb, 0x150)
        blocks, reserved, free = blocks | bh << 32, reserved | rh << 32, free | fh << 32
    return blocks, reserved, free, 1024 << log_bs, bool(incompat & 0x40)


def ext_avail_kib(path):
    """What statfs reports as available once the image is mounted, in KiB:
    free blocks less the root reserve and, with extents, the kernel's own
    reserve (2% of the blocks, at most 4096 clusters)."""
    blocks, reserved, free, bs, extents = ext_superblock(path)
    resv = min(blocks // 50, 4096) if extents else 0
    return max(free - reserved - resv, 0) * bs // 1024


def _mkfs_ext(image, fs, size_kib, stage, label, bad_blocks=()):
    if os.path.exists(image):
        os.unlink(image)
    argv = ["mke2fs", "-q", "-F", "-t", fs, "-b", "1024", "-m", "0",
            "-E", "root_owner=0:0,lazy_itable_init=1", "-d", stage]
    if label:
        argv += ["-L", label]
    if bad_blocks:
        bb = image + ".bad"
        with open(bb, "w") as f:
            f.write("".join(f"{b}\n" for b in bad_blocks))
        argv += ["-l", bb]
    argv += [image, str(size_kib)]
    try:
        _run(argv, env=dict(os.environ, MKE2FS_SYNC="0", E2FSPROGS_FAKE_TIME="1700000000"))
    finally:
        if bad_blocks:
            os.unlink(image + ".bad")


def _free_block_ranges(image):
    out = _run(["dumpe2fs", image]).stdout.decode()
    ranges = []
    for m in re.finditer(r"^\s+Free blocks: (.*)$", out, re.M):
        for part in m.group(1).split(","):
            part = part.strip()
            if not part:
                continue
            a, _, b = part.partition("-")
            ranges.append((int(a), int(b or a)))
    return ranges


def _top_free_blocks(ranges, count):
    picked = []
    for a, b in sorted(ranges, reverse=True):
        for blk in range(b, a - 1, -1):
            if len(picked) == count:
                return picked
            picked.append(blk)
    if len(picked) < count:
        raise DevsimError("not enough free blocks to tune the free space")
    return picked


def _bb_map_blocks(k):
    """Blocks that the bad-block inode needs to map k blocks (1 KiB blocks,
    256 addresses per map block: 12 direct, single, double, triple)."""
    k -= 12
    if k <= 0:
        return 0
    if k <= 256:
        return 1
    k -= 256
    if k <= 65536:
        return 2 + (k + 255) // 256
    k -= 65536
    return 2 + 256 + 1 + (k + 65535) // 65536 + (k + 255) // 256


def _bad_count(d):
    """The most blocks that can be marked bad when d blocks must go."""
    lo, hi = 0, d
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if mid + _bb_map_blocks(mid) <= d:
            lo = mid
        else:
            hi = mid - 1
    return lo


def _build_ext_exact(image, img, stage):
    """Finds a size and a set of blocks marked bad so that exactly free_kib
    stays available: the bad blocks belong to the filesystem's bad-block
    inode, which is what a real volume's metadata and files look like to
    statfs."""
    want = img.free_kib
    fixed = img.size_kib is not None
    size = img.size_kib if fixed else max(want + want // 16 + 1024, 2048)
    tried = set()
    for _ in range(60):
        tried.add(size)
        _mkfs_ext(image, img.fs, size, stage, img.label)
        base = ext_avail_kib(image)
        if base == want:
            return
        if base < want:
            if fixed:
                break
            size += want - base + 16
            continue
        d = base - want
        smaller = max(size - d + 16, 2048)
        if not fixed and d > 64 and smaller not in tried:
            size = smaller
            continue
        k = _bad_count(d)
        if k + _bb_map_blocks(k) == d:
            bad = _top_free_blocks(_free_block_ranges(image), k)
            _mkfs_ext(image, img.fs, size, stage, img.label, bad)
            if ext_avail_kib(image) == want:
                return
        if fixed:
            break
        size += 1   # the bad-block map jumps over d, or the layout moved: next size
    raise DevsimError(f"cannot build an {img.fs} image with exactly {want} KiB free"
                      + (f" in {img.size_kib} KiB" if fixed else ""))


def build_image(img, image, workdir):
    """Creates the image file for an Image description."""
    stage = None
    try:
        if img.fs in EXT_TYPES:
            stage = tempfile.mkdtemp(dir=workdir, prefix="stage-")
            write_tree(stage, img.files)
            if img.free_kib is not None:
                _build_ext_exact(image, img, stage)
            else:
                _mkfs_ext(image, img.fs, img.size_kib, stage, img.label)
        elif img.fs == "vfat":
            if os.path.exists(image):
                os.unlink(image)
            argv = ["mkfs.vfat", "-C", "-i", "5E5A0001"]
            if img.label:
                argv += ["-n", img.label]
            _run(argv + [image, str(img.size_kib)])
            if img.files:
                stage = tempfile.mkdtemp(dir=workdir, prefix="stage-")
                write_tree(stage, img.files)
                top = [os.path.join(stage, n) for n in sorted(os.listdir(stage))]
                _run(["mcopy", "-s", "-m", "-Q", "-D", "o", "-i", image] + top + ["::/"],
                     env=_mtools_env())
        else:
            with open(image, "wb") as f:
                f.truncate(img.size_kib * 1024)
    finally:
        if stage:
            shutil.rmtree(stage, ignore_errors=True)


def _mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")


# ---- reading and changing ---------------------------------------------------

def _norm(path):
    path = "/" + path.strip("/")
    return os.path.normpath(path)


class ImageView:
    """Reads and changes the files of an image on the host, between runs."""

    def __init__(self, path, fs):
        self.path = path
        self.fs = fs

    def __repr__(self):
        return f"ImageView({self.path!r}, {self.fs!r})"

    # -- reading
    def read(self, path):
        path = _norm(path)
        if self.fs in EXT_TYPES:
            p = subprocess.run(["debugfs", "-R", f"cat {_dq(path)}", self.path], capture_output=True)
            if b"File not found" in p.stderr or not self._ext_isfile(path):
                raise FileNotFoundError(f"{path} in {self.path}")
            return p.stdout
        if self.fs == "vfat":
            p = subprocess.run(["mcopy", "-n", "-i", self.path, "::" + path, "-"],
                               capture_output=True, env=_mtools_env())
            if p.returncode != 0:
                raise FileNotFoundError(f"{path} in {self.path}")
            return p.stdout
        raise DevsimError("a raw image has no files")

    def read_text(self, path):
        return self.read(path).decode()

    def _ext_stat(self, path):
        p = subprocess.run(["debugfs", "-R", f"stat {_dq(path)}", self.path], capture_output=True)
        m = re.search(rb"Type: (\w+)", p.stdout)
        return m.group(1).decode() if m else None

    def _ext_isfile(self, path):
        return self._ext_stat(path) == "regular"

    def listdir(self, path="/"):
        path = _norm(path)
        if self.fs in EXT_TYPES:
            p = subprocess.run(["debugfs", "-R", f"ls -p {_dq(path)}", self.path], capture_output=True)
            if b"File not found" in p.stderr:
                raise FileNotFoundError(f"{path} in {self.path}")
            names = []
            for line in p.stdout.decode(errors="surrogateescape").splitlines():
                parts = line.split("/")
                if len(parts) >= 7 and parts[5] not in (".", ".."):
                    names.append(parts[5])
            return sorted(names)
        if self.fs == "vfat":
            p = subprocess.run(["mdir", "-b", "-i", self.path, "::" + path.rstrip("/") + "/"],
                               capture_output=True, env=_mtools_env())
            prefix = "::" + ("" if path == "/" else path) + "/"
            names = []
            for line in p.stdout.decode(errors="surrogateescape").splitlines():
                if line.startswith(prefix):
                    names.append(line[len(prefix):].rstrip("/"))
            if p.returncode != 0 and path != "/" and not self.exists(path):
                raise FileNotFoundError(f"{path} in {self.path}")
            return sorted(n for n in names if n)
        raise DevsimError("a raw image has no files")

    def exists(self, path):
        path = _norm(path)
        if path == "/":
            return True
        if self.fs in EXT_TYPES:
            return self._ext_stat(path) is not None
        parent, name = os.path.split(path)
        try:
            return name in self.listdir(parent)
        except FileNotFoundError:
            return False

    def extract(self, dest):
        """Copies the whole tree into a host directory."""
        os.makedirs(dest, exist_ok=True)
        if self.fs in EXT_TYPES:
            _run(["debugfs", "-R", f"rdump / {_dq(dest)}", self.path])
        elif self.fs == "vfat":
            if self.listdir("/"):
                _run(["mcopy", "-s", "-n", "-m", "-i", self.path, "::*", dest], env=_mtools_env())

    def files(self):
        """{"/path": bytes} of every regular file (lost+found left out)."""
        with tempfile.TemporaryDirectory(prefix="devsim-x-", dir=os.path.dirname(self.path)) as tmp:
            self.extract(tmp)
            out = {}
            for dirpath, dirs, names in os.walk(tmp):
                rel = os.path.relpath(dirpath, tmp)
                if rel == "lost+found":
                    dirs[:] = []
                    continue
                for n in names:
                    full = os.path.join(dirpath, n)
                    if os.path.isfile(full) and not os.path.islink(full):
                        with open(full, "rb") as f:
                            out[_norm(os.path.join(rel, n))] = f.read()
            return out

    def free_kib(self):
        if self.fs in EXT_TYPES:
            return ext_avail_kib(self.path)
        if self.fs == "vfat":
            out = subprocess.run(["mdir", "-i", self.path, "::/"], capture_output=True,
                                 env=_mtools_env()).stdout.decode()
            m = re.search(r"([\d ]+) bytes free", out)
            if m:
                return int(m.group(1).replace(" ", "")) // 1024
        raise DevsimError("no free space on a raw image")

    # -- changing
    def write(self, path, data, mode=0o644):
        path = _norm(path)
        if isinstance(data, str):
            data = data.encode()
        with tempfile.NamedTemporaryFile(dir=os.path.dirname(self.path), delete=False) as tmp:
            tmp.write(data)
        try:
            os.chmod(tmp.name, mode)
            parent = os.path.dirname(path)
            if self.fs in EXT_TYPES:
                cmds = []
                acc = ""
                for part in parent.strip("/").split("/"):
                    if part:
                        acc += "/" + part
                        if not self.exists(acc):
                            cmds.append(f"mkdir {_dq(acc)}")
                if self.exists(path):
                    cmds.append(f"rm {_dq(path)}")
                cmds.append(f"write {_dq(tmp.name)} {_dq(path)}")
                cmds.append(f"sif {_dq(path)} mode 0{0o100000 | mode:o}")
                self._debugfs_w(cmds)
            elif self.fs == "vfat":
                if parent != "/" and not self.exists(parent):
                    _run(["mmd", "-D", "s", "-i", self.path, "::" + parent], env=_mtools_env())
                _run(["mcopy", "-o", "-m", "-i", self.path, tmp.name, "::" + path], env=_mtools_env())
            else:
                raise DevsimError("a raw image has no files")
        finally:
            os.unlink(tmp.name)

    def mkdir(self, path):
        path = _norm(path)
        if self.fs in EXT_TYPES:
            self._debugfs_w([f"mkdir {_dq(path)}"])
        elif self.fs == "vfat":
            _run(["mmd", "-i", self.path, "::" + path], env=_mtools_env())

    def remove(self, path):
        path = _norm(path)
        if self.fs in EXT_TYPES:
            self._debugfs_w([f"rm {_dq(path)}"])
        elif self.fs == "vfat":
            _run(["mdeltree" if self._vfat_isdir(path) else "mdel", "-i", self.path, "::" + path],
                 env=_mtools_env())

    def _vfat_isdir(self, path):
        parent, name = os.path.split(path)
        p = subprocess.run(["mdir", "-b", "-i", self.path, "::" + parent.rstrip("/") + "/"],
                           capture_output=True, env=_mtools_env())
        return any(line.rstrip("/") == "::" + path and line.endswith("/")
                   for line in p.stdout.decode(errors="surrogateescape").splitlines())

    def _debugfs_w(self, cmds):
        with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(self.path), delete=False) as f:
            f.write("\n".join(cmds) + "\n")
        try:
            p = _run(["debugfs", "-w", "-f", f.name, self.path])
            bad = [line for line in p.stderr.decode(errors="replace").splitlines()
                   if line and not line.startswith("debugfs ")]
            if bad:
                raise DevsimError(f"debugfs on {self.path}: {'; '.join(bad)}")
        finally:
            os.unlink(f.name)


def _dq(path):
    """Quotes a path for a debugfs command line."""
    if '"' in path:
        raise DevsimError(f"debugfs cannot take {path!r}")
    return f'"{path}"'


__all__ = ["Image", "ImageView", "File", "Symlink", "Dir", "build_image", "sparse_copy",
           "ext_avail_kib"]
