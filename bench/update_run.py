"""A whole update run beside the bare data work it does, in the simulator.

    /usr/bin/python3 bench/update_run.py [BUILD_DIR] [--sizes 64,256] [--reps 3]

For each archive size, the real updater applies a package whose system
archive ("hda1.tgz", an xz stream of a tar holding that many MiB of the
build's programs) is staged to /volume1, with sleep() answered at once (the 5-second rest
of the boot partition shortcut, as the simulator tests run). The baseline in
a device of the same description does the same data work with the plain
tools: cp of the boot images, xz -d of the archive into the volume, cksum -o 3
of the tar, sync. Both are timed inside the device (date around the command),
so the device's own start and teardown are left out; both use the device's
cksum (the native stand-in that runs the real program). The runs alternate
(ours first, then the baseline first), each in a fresh device; the table
gives medians and the ratio of the medians. Needs root, like the simulator.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))

import devsim  # noqa: E402
from updater_fixtures import (PKG_DIR, PROGRAM, START_DIR, Package, copy_tree,  # noqa: E402
                              fast_sleep_env, system)

IMAGES = ("zImage", "rd.gz", "grub_cksum.vesk")
# The plain tools doing the run's data work; prints nothing on success.
BASELINE = (f"mkdir -p /volume1/base && cd {PKG_DIR} && "
            f"/bin/cp -f {' '.join(IMAGES)} /volume1/base/ && "
            "/usr/bin/xz -cd hda1.tgz > /volume1/base/VeskUpgrade.tar && "
            "/usr/bin/cksum -o 3 /volume1/base/VeskUpgrade.tar > /dev/null && /bin/sync")
# Runs "$@" and leaves the wall time in nanoseconds in /root/bench.ns.
TIMED = ('a=$(date +%s%N); "$@"; rc=$?; b=$(date +%s%N); echo $((b - a)) > /root/bench.ns; '
         'exit $rc')


def archive_content(size, updater_bin):
    """size bytes of the build's updater program over and over, each copy
    numbered: compresses about as well as a system image's programs, where
    random data would be stored as is and cost xz -d nothing."""
    with open(updater_bin, "rb") as f:
        prog = f.read()
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"copy %d\n" % n + prog
        n += 1
    return bytes(out[:size])


def make_package(workdir, size_mib, updater_bin):
    dest = os.path.join(workdir, f"pkg{size_mib}")
    pkg = Package()
    size = size_mib << 20
    pkg.hda1(size=size, files={"usr/lib/programs.bin": archive_content(size, updater_bin)})
    pkg.write(dest, updater=updater_bin)
    return dest


def timed_run(session, pkg_dir, ours):
    dev = system(session.device)
    try:
        copy_tree(dev, pkg_dir, PKG_DIR)
        if ours:
            cmd, env, cwd = [PROGRAM], fast_sleep_env(dev), START_DIR
        else:
            cmd, env, cwd = ["/bin/sh", "-c", BASELINE], None, "/"
        r = dev.run(["/bin/sh", "-c", TIMED, "timed", *cmd], env=env, cwd=cwd, timeout=600)
        if r.rc != 0:
            raise RuntimeError(f"{'updater' if ours else 'baseline'} ended with {r.rc}: "
                               f"{r.stdout}{r.stderr}")
        if ours and not dev.exists("/volume1/VeskUpgrade.tar"):
            raise RuntimeError("the updater staged no VeskUpgrade.tar")
        return int(dev.read_text("/root/bench.ns")) / 1e9
    finally:
        dev.destroy()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.environ.get("VESK_BUILD_DIR",
                                                               os.path.join(ROOT, "build")))
    ap.add_argument("--sizes", default="64,256", help="archive sizes in MiB")
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args(argv)
    updater_bin = os.path.abspath(os.path.join(args.build, "updater"))
    if not os.path.isfile(updater_bin):
        sys.exit(f"no updater in {args.build}: build it first")
    try:
        devsim.check_host()
    except devsim.NeedsRoot as e:
        print(f"update run benchmark skipped: {e}")
        return 0
    rows = []
    # The packages are written under the build directory: devices see /work,
    # and a 256 MiB archive is too large for a small /tmp.
    with tempfile.TemporaryDirectory(dir=args.build, prefix="bench-update-") as workdir, \
            devsim.Session() as session:
        for size in (int(s) for s in args.sizes.split(",")):
            t0 = time.monotonic()
            pkg_dir = make_package(workdir, size, updater_bin)
            print(f"update run, {size} MiB archive: package written in "
                  f"{time.monotonic() - t0:.1f} s", flush=True)
            ours, base = [], []
            for rep in range(args.reps):
                for kind in ((True, False) if rep % 2 == 0 else (False, True)):
                    t = timed_run(session, pkg_dir, kind)
                    (ours if kind else base).append(t)
                    print(f"  {'updater ' if kind else 'baseline'} {t:7.3f} s", flush=True)
            rows.append((size, statistics.median(ours), statistics.median(base)))
    try:
        load = open("/proc/loadavg").read().split()[0]
    except OSError:
        load = "?"
    print(f"\nUpdate run against cp + xz -d + cksum + sync (wall time inside the device, "
          f"medians of {args.reps}; load average {load})")
    print(f"{'archive':>10} {'updater':>10} {'baseline':>10} {'ratio':>7}")
    for size, ours, base in rows:
        print(f"{size:>6} MiB {ours:>9.3f}s {base:>9.3f}s {ours / base:>6.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
