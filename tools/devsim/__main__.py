"""Command line of the device simulator (tools/devsim.sh runs it).

    tools/devsim.sh check
    tools/devsim.sh run [description options] [--timeout S] [--logs] -- COMMAND...
    tools/devsim.sh shell [description options]
    tools/devsim.sh bench [-n RUNS]

"tools/devsim.sh run --help" describes every option. A malformed option is
told in one line, with exit status 2; a command's exit status is passed on.
"""
import argparse
import json
import os
import re
import sys
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "devsim"

from devsim import (DevsimError, File, Image, NeedsRoot, Session, Volume,  # noqa: E402
                    check_host, default_boot)
from devsim.images import EXT_TYPES  # noqa: E402
from devsim.tree import files_from_dir  # noqa: E402

IMAGE_TYPES = EXT_TYPES + ("vfat", "raw")


JSON_HELP = """\
--json FILE holds the same description as an object, e.g.
  {"boot": {"2": {"fs": "ext2", "size_kib": 32768, "files": {"zImage": "..."}}},
   "blockdevs": {"/dev/sda1": {"fs": "ext4", "size_kib": 32768}},
   "volumes": {"/volume1": {"free_kib": 65536}},
   "files": {"/etc/x": "text"}, "kernel": {"vesk_serial": "X1"}, "installed": true}

Example: tools/devsim.sh run --boot 2=ext2:32768:./bootfiles --volume /volume1=free:65536 \\
             --logs -- /bin/sh -c 'mount /dev/veskboot2 /mnt && ls /mnt'
Exit status: the command's (128+N when killed by signal N), 2 for a malformed
option, 70 when the device cannot run, 77 without root.
"""


class BadOption(Exception):
    """A malformed option: one line for the user, exit status 2."""


def _kib(text, opt, whole):
    try:
        n = int(text)
    except ValueError:
        n = -1
    if n <= 0:
        raise BadOption(f"{opt} {whole}: {text!r} is not a size in KiB (a positive whole number)")
    return n


def _fs(text, opt, whole, allowed):
    if text not in allowed:
        raise BadOption(f"{opt} {whole}: unknown filesystem type {text!r} "
                        f"(one of {', '.join(allowed)})")
    return text


def _files(path, opt, whole):
    if not os.path.isdir(path):
        raise BadOption(f"{opt} {whole}: {path!r} is not a directory")
    return files_from_dir(path)


def _split(text, opt, what):
    """NAME=VALUE, both parts present."""
    name, eq, value = text.partition("=")
    if not eq or not name or not value:
        raise BadOption(f"{opt} {text}: expected {what}")
    return name, value


def _image(text, opt, whole):
    parts = text.split(":", 2)
    if len(parts) < 2:
        raise BadOption(f"{opt} {whole}: expected FS:KIB[:DIR] after '='")
    fs = _fs(parts[0], opt, whole, IMAGE_TYPES)
    size = _kib(parts[1], opt, whole)
    files = _files(parts[2], opt, whole) if len(parts) == 3 else None
    if fs == "raw" and files:
        raise BadOption(f"{opt} {whole}: a raw device holds no files")
    return Image(None if fs == "raw" else fs, size, files)


def _boot(text):
    n, rest = _split(text, "--boot", "N=FS:KIB[:DIR]")
    if not n.isdigit():
        raise BadOption(f"--boot {text}: {n!r} is not a partition number")
    return int(n), _image(rest, "--boot", text)


def _blockdev(text):
    path, rest = _split(text, "--blockdev", "PATH=FS:KIB[:DIR]")
    if not path.startswith("/dev/") or path.endswith("/"):
        raise BadOption(f"--blockdev {text}: {path!r} is not a path below /dev/")
    return path, _image(rest, "--blockdev", text)


def _volume(text):
    path, eq, rest = text.partition("=")
    if not os.path.normpath(path or "/").startswith("/volume"):
        raise BadOption(f"--volume {text}: {path!r} is not a path /volume...")
    if not eq:
        return path, Volume()
    parts = rest.split(":")
    kw = {}
    if parts[0] == "free":
        if len(parts) < 2:
            raise BadOption(f"--volume {text}: expected free:KIB")
        kw["free_kib"] = _kib(parts[1], "--volume", text)
        parts = parts[2:]
    else:
        kw["size_kib"] = _kib(parts[0], "--volume", text)
        parts = parts[1:]
    # FS or DIR: a word that names no directory is taken for a filesystem type
    if parts and (parts[0] in EXT_TYPES or len(parts) > 1 or not (
            os.path.isdir(parts[0]) or "/" in parts[0] or parts[0].startswith("."))):
        kw["fs"] = _fs(parts.pop(0), "--volume", text, EXT_TYPES)
    if len(parts) > 1:
        raise BadOption(f"--volume {text}: expected PATH[=KIB|free:KIB][:FS][:DIR]")
    files = _files(parts[0], "--volume", text) if parts else None
    return path, Volume(files, **kw)


def _file(text):
    path, host = _split(text, "--file", "DEVPATH=HOSTFILE")
    if not path.startswith("/"):
        raise BadOption(f"--file {text}: {path!r} is not an absolute path")
    try:
        with open(host, "rb") as fh:
            return path, File(fh.read(), os.fstat(fh.fileno()).st_mode & 0o7777)
    except OSError as e:
        raise BadOption(f"--file {text}: cannot read {host}: {e.strerror}") from None


def _kernel(text):
    name, eq, value = text.partition("=")
    if not eq or not name:
        raise BadOption(f"--kernel {text}: expected NAME=VALUE")
    if name.startswith("/") or ".." in name.split("/"):
        raise BadOption(f"--kernel {text}: {name!r} is not a name below /proc/sys/kernel")
    return name, value


def _from_json(path):
    try:
        with open(path) as f:
            desc = json.load(f)
    except OSError as e:
        raise BadOption(f"--json {path}: {e.strerror}") from None
    except ValueError as e:
        raise BadOption(f"--json {path}: not JSON: {e}") from None
    if not isinstance(desc, dict):
        raise BadOption(f"--json {path}: expected an object")

    def img(d):
        return Image(d.get("fs"), d.get("size_kib"), d.get("files"), free_kib=d.get("free_kib"),
                     label=d.get("label"), readonly=d.get("readonly", False))

    try:
        out = {"files": desc.get("files"), "kernel": desc.get("kernel"),
               "installed": desc.get("installed", True)}
        if "boot" in desc:
            out["boot"] = {int(n): img(d) for n, d in desc["boot"].items()}
        if "blockdevs" in desc:
            out["blockdevs"] = {p: img(d) for p, d in desc["blockdevs"].items()}
        if "volumes" in desc:
            out["volumes"] = {p: Volume(d.get("files"), size_kib=d.get("size_kib"),
                                        free_kib=d.get("free_kib"), fs=d.get("fs", "ext4"))
                              for p, d in desc["volumes"].items()}
    except (DevsimError, AttributeError, TypeError, ValueError) as e:
        raise BadOption(f"--json {path}: {e}") from None
    return out


def _description(a):
    desc = _from_json(a.json) if a.json else {}
    if a.boot:
        desc["boot"] = dict(_boot(b) for b in a.boot)
    elif "boot" not in desc and not a.no_boot:
        desc["boot"] = default_boot()
    for b in a.blockdev or []:
        p, img = _blockdev(b)
        desc.setdefault("blockdevs", {})[p] = img
    for v in a.volume or []:
        p, vol = _volume(v)
        desc.setdefault("volumes", {})[p] = vol
    files = dict(desc.get("files") or {})
    files.update(_file(f) for f in a.file or [])
    desc["files"] = files
    kernel = dict(desc.get("kernel") or {})
    kernel.update(_kernel(k) for k in a.kernel or [])
    desc["kernel"] = kernel
    if a.installer:
        desc["installed"] = False
    return desc


def _add_description(p):
    p.add_argument("--boot", action="append", metavar="N=FS:KIB[:DIR]",
                   help="boot partition /dev/veskbootN: filesystem (ext2, ext3, ext4, vfat or "
                        "raw), size in KiB, files copied from a host directory; replaces the "
                        "default two (1=vfat:32768, 2=ext2:32768)")
    p.add_argument("--no-boot", action="store_true", help="no boot partitions")
    p.add_argument("--blockdev", action="append", metavar="PATH=FS:KIB[:DIR]",
                   help="any other block device below /dev, as for --boot")
    p.add_argument("--volume", action="append", metavar="PATH[=KIB|free:KIB][:FS][:DIR]",
                   help="a data volume at /volumeN: a plain directory, or an image (ext2, ext3 "
                        "or ext4, default ext4) of a size or with an exact free space, in KiB; "
                        "files copied from a host directory")
    p.add_argument("--file", action="append", metavar="DEVPATH=HOSTFILE",
                   help="a file of the device, copied from a host file with its mode")
    p.add_argument("--kernel", action="append", metavar="NAME=VALUE",
                   help="the content of /proc/sys/kernel/NAME")
    p.add_argument("--installer", action="store_true",
                   help="an installer environment (no /initrd) instead of an installed system")
    p.add_argument("--json", metavar="FILE",
                   help="the description as JSON (see below); the options add to it")
    p.add_argument("--name", default=None, metavar="NAME",
                   help="the device's name and host name (letters, digits, '_', '.', '-')")
    p.add_argument("--share", action="append", metavar="HOSTDIR",
                   help="a host directory the device sees read-only at the same path (the source "
                        "tree and $VESK_BUILD_DIR always are)")


def _print_logs(logs):
    for r in logs:
        print(f"devsim log <{r.priority}:{r.level}> {r.tag}: {r.message}", file=sys.stderr)


def cmd_run(a, interactive=False):
    argv = a.command
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        argv = ["/bin/bash", "-i"] if interactive else None
    if not argv:
        raise BadOption("give a command after --")
    if a.name is not None and not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,40}", a.name):
        raise BadOption(f"--name {a.name}: letters, digits, '_', '.' and '-', at most 41")
    if a.timeout is not None and not a.timeout > 0:
        raise BadOption(f"--timeout {a.timeout:g}: give a positive number of seconds")
    for d in a.share or []:
        if not os.path.isdir(d):
            raise BadOption(f"--share {d}: not a directory")
    desc = _description(a)
    with Session(share=a.share or ()) as s:
        dev = s.device(a.name, **desc)
        r = dev.run(argv, timeout=a.timeout, capture=False, interactive=interactive)
        if a.logs:
            _print_logs(r.logs)
        if r.timed_out:
            print(f"devsim: timed out after {a.timeout} s", file=sys.stderr)
        rc = r.returncode
        return 128 - rc if rc < 0 else rc


def _stats(label, values):
    vals = sorted(values)
    print(f"  {label:34s} median {vals[len(vals) // 2] * 1000:6.1f} ms   "
          f"max {vals[-1] * 1000:6.1f} ms")


def cmd_bench(a):
    """Creating a device and running a trivial command in it, in the shapes
    the tests use."""
    def full():
        return {"boot": default_boot(), "volumes": {"/volume1": Volume(free_kib=65536)}}

    with Session() as s:
        t0 = time.monotonic()
        s.device(**full()).destroy()
        print(f"  {'first device (builds the images)':34s} {(time.monotonic() - t0) * 1000:6.1f} ms")
        for label, shape in (("bare device", dict), ("2 boot partitions + volume", full)):
            create, run, total = [], [], []
            for _ in range(a.n):
                t0 = time.monotonic()
                dev = s.device(**shape())
                t1 = time.monotonic()
                r = dev.run(["/bin/true"])
                t2 = time.monotonic()
                dev.destroy()
                if r.rc != 0:
                    raise DevsimError(f"/bin/true failed: {r.describe()}")
                create.append(t1 - t0)
                run.append(t2 - t1)
                total.append(t2 - t0)
            print(f"{label} ({a.n} devices):")
            _stats("create", create)
            _stats("run /bin/true", run)
            _stats("create + run", total)
        dev = s.device(**full())
        again = []
        for _ in range(a.n):
            t0 = time.monotonic()
            dev.run(["/bin/true"])
            again.append(time.monotonic() - t0)
        print("same device, repeated runs:")
        _stats("run /bin/true", again)
    return 0


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        """One line, no usage block: what is wrong and where to look."""
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def parser():
    ap = _Parser(prog="devsim", description="device simulator",
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("check", help="tell whether devices can run on this host")
    for name in ("run", "shell"):
        p = sub.add_parser(name, help="run a command in a fresh device" if name == "run"
                           else "an interactive shell in a fresh device",
                           formatter_class=argparse.RawDescriptionHelpFormatter, epilog=JSON_HELP)
        _add_description(p)
        p.add_argument("--timeout", type=float, default=None if name == "shell" else 600,
                       metavar="SECONDS",
                       help="stop the device after this long" +
                            (" (default: none)" if name == "shell" else " (default: 600)"))
        p.add_argument("--logs", action="store_true",
                       help="print the system log the device captured, on stderr")
        p.add_argument("command", nargs=argparse.REMAINDER, metavar="-- COMMAND...",
                       help="the command and its arguments, run as root in the device" +
                            (" (default: an interactive bash)" if name == "shell" else ""))
    b = sub.add_parser("bench", help="measure creating a device and a trivial run")
    b.add_argument("-n", type=int, default=50, help="devices per shape (default: 50)")
    return ap


def main(argv=None):
    a = parser().parse_args(argv)
    try:
        if a.cmd == "check":
            check_host()
            print("devsim: this host can run devices")
            return 0
        if a.cmd == "bench":
            return cmd_bench(a)
        return cmd_run(a, interactive=a.cmd == "shell")
    except BadOption as e:
        print(f"devsim {a.cmd}: {e}", file=sys.stderr)
        return 2
    except NeedsRoot as e:
        print(f"devsim: {e}", file=sys.stderr)
        return 77
    except DevsimError as e:
        print(f"devsim: {e}", file=sys.stderr)
        return 70
    except KeyboardInterrupt:
        print("devsim: interrupted; the device was stopped", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
