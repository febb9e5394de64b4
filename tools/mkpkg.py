#!/usr/bin/python3
"""Builds an update package directory, as the upgrade flow leaves it unpacked.

Python use (tests, demo):

    from mkpkg import Package
    pkg = Package(buildnumber=42962, unique="vesk_x86_ds3622")
    pkg.image("zImage", 2 * 1024 * 1024)
    pkg.marker("noflashupdate")
    pkg.write("/path/to/upd@te", updater="/path/to/build/updater")

Command line:

    tools/mkpkg.py DEST --updater build/updater --key buildnumber=42962 \
        --image zImage=2097152 --hda1-size 4194304 --marker noflashupdate

The package holds "VERSION" (the keys given, over sensible defaults),
boot images of the sizes given, "hda1.tgz" as a real xz stream of a tar
archive, the optional extras, markers and files, a "checksum.vesk" over
every file of the package that is not a directory, and the updater binary as
its program file "updater".

The checksum list is written by the project's own checksum code, the
"cksum_list" program of the build directory (found beside the updater given,
in $VESK_BUILD_DIR, or in build/), so its sample fields are the ones the
device checks.
"""

import argparse
import hashlib
import io
import lzma
import os
import random
import shutil
import subprocess
import sys
import tarfile

# Boot images in the order of the boot image table; "vender" is the package's
# name of the vendor data file.
BOOT_IMAGES = ("zImage", "rd.gz", "vender", "grub_cksum.vesk")
# What a package carries by default. No "vender": the device looks for its
# checksum line under the partition's name "vendor", which a list of the
# package's own files does not have, and its installation would fail.
DEFAULT_IMAGES = ("zImage", "rd.gz", "grub_cksum.vesk")

DEFAULT_KEYS = {
    "unique": "vesk_x86_sim",
    "majorversion": "7",
    "minorversion": "1",
    "buildphase": "0",
    "productversion": "7.1",
    "buildnumber": "42962",
    "extractsize": None,  # filled from the archive when not given
    "packageextractsize": "0",
    "indexdbextractsize": "0",
    "veskhdpackimgextractsize": "0",
}

SHELL_OK = "#!/bin/sh\nexit 0\n"


def _pattern(name, size, seed):
    """Deterministic, poorly compressible bytes for an image."""
    rnd = random.Random(f"{name}:{size}:{seed}")
    return rnd.randbytes(size)


def find_cksum_list(updater=None):
    """The build's "cksum_list" program: beside the updater binary, in
    $VESK_BUILD_DIR, or in the repository's build/."""
    here = os.path.dirname(os.path.abspath(__file__))
    dirs = [os.path.dirname(os.path.abspath(updater))] if updater else []
    if os.environ.get("VESK_BUILD_DIR"):
        dirs.append(os.environ["VESK_BUILD_DIR"])
    dirs.append(os.path.join(os.path.dirname(here), "build"))
    for d in dirs:
        path = os.path.join(d, "cksum_list")
        if os.access(path, os.X_OK):
            return path
    raise FileNotFoundError("no cksum_list in the build directory: run make build first")


# A test session writes the same few packages hundreds of times: the lists
# and archives made for one content are kept (bounded) and written again, as
# both depend on nothing but the content (and the list on the program too).
_MEMO_LIMIT = 64 << 20
_memo = {}
_memo_bytes = 0


def _remembered(key, make):
    global _memo_bytes
    if key in _memo:
        return _memo[key]
    value = make()
    size = len(value[0] if isinstance(value, tuple) else value)
    if _memo_bytes + size <= _MEMO_LIMIT:
        _memo[key] = value
        _memo_bytes += size
    return value


def _tree_digest(directory):
    """A digest of every entry under directory: path, type, mode, content or
    link target (checksum.vesk itself left out)."""
    h = hashlib.sha256()
    for root, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, directory)
            if rel == "checksum.vesk":
                continue
            st = os.lstat(path)
            h.update(f"{rel}\0{st.st_mode}\0{st.st_size}\0".encode())
            if os.path.islink(path):
                h.update(os.readlink(path).encode())
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    h.update(f.read())
    return h.hexdigest()


def write_checksum_list(directory, names=(), trailer=False, updater=None):
    """Writes directory/checksum.vesk with the project's checksum code: the
    names given, or every entry that is not a directory."""
    prog = find_cksum_list(updater)
    argv = [prog] + (["--trailer"] if trailer else []) + [directory]
    out = os.path.join(directory, "checksum.vesk")
    st = os.stat(prog)
    key = ("cksum", prog, st.st_mtime_ns, st.st_size, trailer, tuple(names),
           _tree_digest(directory))

    def run():
        p = subprocess.run(argv + list(names), capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError(f"cksum_list failed: {p.stderr.strip()}")
        with open(out, "rb") as f:
            return f.read(), os.fstat(f.fileno()).st_mode & 0o7777

    if key in _memo:
        data, mode = _memo[key]
        with open(out, "wb") as f:
            f.write(data)
        os.chmod(out, mode)
    else:
        _remembered(key, run)


def make_tar_xz(files):
    """An xz stream of a tar archive of {path: bytes}; returns (xz, tar size)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path, data in files.items():
            info = tarfile.TarInfo(path)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 1592870400  # Jun 23 2020
            tar.addfile(info, io.BytesIO(data))
    raw = buf.getvalue()
    key = ("xz", hashlib.sha256(raw).hexdigest())
    return _remembered(key, lambda: (lzma.compress(raw, format=lzma.FORMAT_XZ, preset=1),
                                     len(raw)))


class Package:
    """An update package under construction; write() puts it on disk."""

    def __init__(self, **keys):
        self.keys = dict(DEFAULT_KEYS)
        self.keys.update({k: str(v) for k, v in keys.items()})
        self.version_raw = None      # bytes replacing the whole VERSION file
        self.version_absent = False
        self.images = {name: 64 * 1024 for name in DEFAULT_IMAGES}
        self.hda1_files = {"etc/VERSION": b"", "usr/lib/placeholder": b""}
        self.hda1_size = 256 * 1024
        self.with_hda1 = True
        self.extras = {}             # name -> bytes, or a dict for a folder
        self.files = {}              # name -> (bytes, mode)
        self.markers = []
        self.with_checksum = True
        self.cksum_trailer = False
        self.seed = 0

    # --- contents -------------------------------------------------------
    def key(self, name, value):
        self.keys[name] = None if value is None else str(value)
        return self

    def drop_key(self, name):
        self.keys.pop(name, None)
        return self

    def raw_version(self, data):
        """Use these bytes as "VERSION" verbatim (bad-input tests)."""
        self.version_raw = data if isinstance(data, bytes) else data.encode()
        return self

    def no_version(self):
        self.version_absent = True
        return self

    def image(self, name, size):
        """A boot image of size bytes; size None leaves it out."""
        if size is None:
            self.images.pop(name, None)
        else:
            self.images[name] = int(size)
        return self

    def hda1(self, size=None, files=None, present=True):
        """The system archive: a tar of files (plus filler up to size bytes)."""
        self.with_hda1 = present
        if size is not None:
            self.hda1_size = int(size)
        if files is not None:
            self.hda1_files = {p: (d if isinstance(d, bytes) else d.encode())
                               for p, d in files.items()}
        return self

    def packages(self, files=None):
        """The "packages" folder of extra packages: {name: bytes}."""
        self.extras["packages"] = files or {"Base.spk": b"base package\n"}
        return self

    def indexdb(self, data=b"indexdb"):
        self.extras["indexdb.txz"] = lzma.compress(data, format=lzma.FORMAT_XZ)
        return self

    def hdpack(self, data=b"hdpack"):
        self.extras["veskhdpack_img.txz"] = lzma.compress(data, format=lzma.FORMAT_XZ)
        return self

    def sas_tool(self, script=SHELL_OK, executable=True):
        self.files["sas_fw_upgrade_tool"] = (script.encode(), 0o755 if executable else 0o644)
        return self

    def bootloader_script(self, script=SHELL_OK):
        self.files["uboot_do_upd.sh"] = (script.encode(), 0o755)
        return self

    def manutil(self, script=SHELL_OK):
        """"updater_manutil", run with the package directory and the volume."""
        self.files["updater_manutil"] = (script.encode(), 0o755)
        return self

    def bios(self, rom_size=4096, tool=SHELL_OK):
        self.files["bios.ROM"] = (_pattern("bios.ROM", rom_size, self.seed), 0o644)
        self.files["platform.ini"] = (b"[Platform]\n", 0o644)
        self.files["H2OFFT-Lx64"] = (tool.encode(), 0o755)
        self.files["phy_alloc_0815_x64.ko"] = (b"\x7fELF module stand-in\n", 0o644)
        return self

    def file(self, name, data, mode=0o644):
        self.files[name] = (data if isinstance(data, bytes) else data.encode(), mode)
        return self

    def marker(self, name):
        """An empty marker file such as "noflashupdate" or ".update_veskboot1"."""
        self.markers.append(name)
        return self

    def no_checksum(self):
        self.with_checksum = False
        return self

    def trailer(self):
        """End "checksum.vesk" with its "# Veskcksum" totals line."""
        self.cksum_trailer = True
        return self

    # --- output ---------------------------------------------------------
    def _version_text(self):
        return "".join(f'{k}="{v}"\n' for k, v in self.keys.items() if v is not None)

    def write(self, dest, updater=None):
        """Writes the package into dest (created; must be empty or absent)."""
        os.makedirs(dest, exist_ok=True)
        if os.listdir(dest):
            raise FileExistsError(f"{dest} is not empty")

        for name, size in self.images.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(_pattern(name, size, self.seed))

        if self.with_hda1:
            files = dict(self.hda1_files)
            used = sum(len(d) for d in files.values())
            if self.hda1_size > used:
                files["usr/lib/filler.bin"] = _pattern("hda1", self.hda1_size - used, self.seed)
            data, tar_size = make_tar_xz(files)
            with open(os.path.join(dest, "hda1.tgz"), "wb") as f:
                f.write(data)
            if self.keys.get("extractsize", "") is None:
                self.keys["extractsize"] = str((tar_size + 1023) // 1024)
        elif self.keys.get("extractsize", "") is None:
            self.keys["extractsize"] = "0"

        for name, content in self.extras.items():
            path = os.path.join(dest, name)
            if isinstance(content, dict):
                os.makedirs(path)
                for sub, data in content.items():
                    with open(os.path.join(path, sub), "wb") as f:
                        f.write(data)
            else:
                with open(path, "wb") as f:
                    f.write(content)

        for name, (data, mode) in self.files.items():
            path = os.path.join(dest, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)

        for name in self.markers:
            open(os.path.join(dest, name), "wb").close()

        if updater:
            prog = os.path.join(dest, "updater")
            shutil.copyfile(updater, prog)
            os.chmod(prog, 0o755)

        version = os.path.join(dest, "VERSION")
        if self.version_raw is not None:
            with open(version, "wb") as f:
                f.write(self.version_raw)
        elif not self.version_absent:
            with open(version, "w") as f:
                f.write(self._version_text())

        if self.with_checksum:
            write_checksum_list(dest, trailer=self.cksum_trailer, updater=updater)
        return dest


def _size(text):
    """"4096", "64K", "2M" -> bytes."""
    mult = {"K": 1024, "M": 1024 * 1024, "G": 1024 ** 3}.get(text[-1:].upper(), 1)
    return int(text[:-1] if mult != 1 else text) * mult


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build an update package directory.")
    ap.add_argument("dest", help="package directory to create (must be empty or absent)")
    ap.add_argument("--updater", help="updater binary to copy in as the program file")
    ap.add_argument("--key", action="append", default=[], metavar="K=V",
                    help="VERSION key (repeatable); K= with nothing drops the key")
    ap.add_argument("--image", action="append", default=[], metavar="NAME=SIZE",
                    help="boot image size in bytes (K/M suffix); SIZE 'none' leaves it out")
    ap.add_argument("--hda1-size", type=_size, help="size of the system archive's tar content")
    ap.add_argument("--no-hda1", action="store_true", help="leave out hda1.tgz")
    ap.add_argument("--packages", action="store_true", help="add the packages folder")
    ap.add_argument("--indexdb", action="store_true", help="add indexdb.txz")
    ap.add_argument("--hdpack", action="store_true", help="add veskhdpack_img.txz")
    ap.add_argument("--sas-tool", action="store_true", help="add sas_fw_upgrade_tool")
    ap.add_argument("--bootloader", action="store_true", help="add uboot_do_upd.sh")
    ap.add_argument("--bios", action="store_true", help="add the BIOS image and flash tool")
    ap.add_argument("--manutil", action="store_true", help="add updater_manutil")
    ap.add_argument("--marker", action="append", default=[], help="empty marker file (repeatable)")
    ap.add_argument("--no-checksum", action="store_true", help="leave out checksum.vesk")
    ap.add_argument("--trailer", action="store_true", help="end checksum.vesk with its totals line")
    args = ap.parse_args(argv)

    pkg = Package()
    for kv in args.key:
        k, _, v = kv.partition("=")
        if v == "":
            pkg.drop_key(k)
        else:
            pkg.key(k, v)
    for nv in args.image:
        n, _, v = nv.partition("=")
        pkg.image(n, None if v == "none" else _size(v))
    pkg.hda1(size=args.hda1_size, present=not args.no_hda1)
    if args.packages:
        pkg.packages()
    if args.indexdb:
        pkg.indexdb()
    if args.hdpack:
        pkg.hdpack()
    if args.sas_tool:
        pkg.sas_tool()
    if args.bootloader:
        pkg.bootloader_script()
    if args.bios:
        pkg.bios()
    if args.manutil:
        pkg.manutil()
    for m in args.marker:
        pkg.marker(m)
    if args.no_checksum:
        pkg.no_checksum()
    if args.trailer:
        pkg.trailer()
    pkg.write(args.dest, updater=args.updater)
    print(args.dest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
