"""Command line of the device simulator.

    /usr/bin/python3 tools/devsim check
    /usr/bin/python3 tools/devsim run [description options] [--logs] -- COMMAND...
    /usr/bin/python3 tools/devsim shell [description options]
    /usr/bin/python3 tools/devsim bench [-n RUNS]

Description options (repeatable):
    --boot N=FS:KIB[:DIR]        /dev/veskbootN, e.g. --boot 2=ext2:32768:./bootfiles
    --blockdev PATH=FS:KIB[:DIR] any block device; FS "raw" for none
    --volume PATH[=KIB|free:KIB][:FS][:DIR]
                                 a directory volume, or an image of a size or
                                 with an exact free space
    --file DEVPATH=HOSTFILE      a file of the device
    --kernel NAME=VALUE          /proc/sys/kernel/NAME
    --installer                  no /initrd (installer environment)
    --json FILE                  the same as JSON: {"boot": {"2": {"fs": "ext2",
                                 "size_kib": 32768, "files": {"zImage": "..."}}},
                                 "volumes": {"/volume1": {"free_kib": 65536}},
                                 "files": {...}, "kernel": {...}, "installed": true}
"""
import argparse
import json
import os
import sys
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "devsim"

from devsim import (DevsimError, File, Image, NeedsRoot, Session, Volume,  # noqa: E402
                    check_host, default_boot)
from devsim.tree import files_from_dir  # noqa: E402


def _image(text, what):
    parts = text.split(":", 2)
    if len(parts) < 2:
        raise SystemExit(f"devsim: {what}: expected FS:KIB[:DIR], got {text!r}")
    fs = None if parts[0] == "raw" else parts[0]
    files = files_from_dir(parts[2]) if len(parts) == 3 else None
    return Image(fs, int(parts[1]), files)


def _volume(text):
    path, _, rest = text.partition("=")
    if not rest:
        return path, Volume()
    parts = rest.split(":")
    kw = {}
    if parts[0] == "free":
        kw["free_kib"] = int(parts[1])
        parts = parts[2:]
    else:
        kw["size_kib"] = int(parts[0])
        parts = parts[1:]
    if parts and parts[0] in ("ext2", "ext3", "ext4"):
        kw["fs"] = parts.pop(0)
    files = files_from_dir(parts[0]) if parts else None
    return path, Volume(files, **kw)


def _from_json(path):
    with open(path) as f:
        desc = json.load(f)

    def img(d):
        return Image(d.get("fs"), d.get("size_kib"), d.get("files"), free_kib=d.get("free_kib"),
                     label=d.get("label"), readonly=d.get("readonly", False))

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
    return out


def _description(a):
    desc = _from_json(a.json) if a.json else {}
    if a.boot:
        desc["boot"] = {}
        for b in a.boot:
            n, _, rest = b.partition("=")
            desc["boot"][int(n)] = _image(rest, "--boot")
    elif "boot" not in desc and not a.no_boot:
        desc["boot"] = default_boot()
    for b in a.blockdev or []:
        p, _, rest = b.partition("=")
        desc.setdefault("blockdevs", {})[p] = _image(rest, "--blockdev")
    for v in a.volume or []:
        p, vol = _volume(v)
        desc.setdefault("volumes", {})[p] = vol
    files = dict(desc.get("files") or {})
    for f in a.file or []:
        p, _, host = f.partition("=")
        with open(host, "rb") as fh:
            files[p] = File(fh.read(), os.stat(host).st_mode & 0o7777)
    desc["files"] = files
    kernel = dict(desc.get("kernel") or {})
    for k in a.kernel or []:
        n, _, v = k.partition("=")
        kernel[n] = v
    desc["kernel"] = kernel
    if a.installer:
        desc["installed"] = False
    return desc


def _add_description(p):
    p.add_argument("--boot", action="append", metavar="N=FS:KIB[:DIR]")
    p.add_argument("--no-boot", action="store_true", help="no boot partitions")
    p.add_argument("--blockdev", action="append", metavar="PATH=FS:KIB[:DIR]")
    p.add_argument("--volume", action="append", metavar="PATH[=KIB|free:KIB][:FS][:DIR]")
    p.add_argument("--file", action="append", metavar="DEVPATH=HOSTFILE")
    p.add_argument("--kernel", action="append", metavar="NAME=VALUE")
    p.add_argument("--installer", action="store_true")
    p.add_argument("--json", metavar="FILE", help="device description as JSON")
    p.add_argument("--name", default=None)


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
        raise SystemExit("devsim run: give a command after --")
    with Session() as s:
        dev = s.device(a.name, **_description(a))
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


def main(argv=None):
    ap = argparse.ArgumentParser(prog="devsim", description="device simulator",
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("check", help="tell whether devices can run on this host")
    for name in ("run", "shell"):
        p = sub.add_parser(name, help="run a command in a fresh device" if name == "run"
                           else "an interactive shell in a fresh device")
        _add_description(p)
        p.add_argument("--timeout", type=float, default=None if name == "shell" else 600)
        p.add_argument("--logs", action="store_true", help="print the captured system log")
        p.add_argument("command", nargs=argparse.REMAINDER)
    b = sub.add_parser("bench", help="measure creating a device and a trivial run")
    b.add_argument("-n", type=int, default=50)
    a = ap.parse_args(argv)
    try:
        if a.cmd == "check":
            check_host()
            print("devsim: this host can run devices")
            return 0
        if a.cmd == "bench":
            return cmd_bench(a)
        return cmd_run(a, interactive=a.cmd == "shell")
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
