#!/usr/bin/python3
"""Demo: the pre-update hooks and one update run of the real updater on a
simulated device, the active node of an HA pair.

    make demo                      (or: VESK_BUILD_DIR=build /usr/bin/python3 tools/demo.py)
    tools/demo.py --refuse         a package that is not newer: the run refuses it
    tools/demo.py --too-large      a package the system partition cannot hold: refused

It builds an update package and puts it where the upgrade flow unpacks it
("/volume1/upd@te") on the active node of a simulated HA pair whose system
is old enough for every pre-update hook to apply. First the package's
updater runs the pre-update hooks ("-k pre") against the passive node, a
second simulated device with a real rsync daemon: the HA message handler is
extended and copied to the peer, the key vault on the boot partition is
re-keyed from the legacy to the current key, and the active node's KPTI
setting is applied on the peer. Then the updater runs the update while
`update-status --follow` draws its live progress bar. It ends with a
summary: the exit status, what update-status makes of the run, the progress
record, the update log, the updater's system-log lines and what
changed on the device. Needs root (the simulator uses namespaces, loop
devices and a loopback port); nothing of the host is touched.

Every step it announces is checked: when one did not happen (a probe that
could not run, a hook that failed, a file that was not changed as shown),
the demo names it in a line "demo: step not done: ..." and exits with 1.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import devsim  # noqa: E402
from devsim.ha_pair import HANDLER, KPTI_STORE, HAPair  # noqa: E402
from mkpkg import Package  # noqa: E402

# Old enough for every pre-update hook (the vault and KPTI rows stop at
# builds 23722 and 25000), new enough to be updated directly.
SYSTEM_BUILD = 23000
PACKAGE_BUILD = 42962
UNIQUE = "vesk_x86_ds3622"
PKG_DIR = "/volume1/upd@te"
WATCHED = ("/tmp", "/var/log", "/volume1", "/etc.defaults")

# The live bar: update-status follows the run from its first record to its
# outcome; a second one keeps its lines (one per change) for the summary.
STATUS = "/usr/sbin/update-status"
FOLLOW = (f"{STATUS} --follow --wait=60 & bar=$!; "
          f"{STATUS} --follow --wait=60 > /tmp/.demo.seen 2>&1 & seen=$!; ")
LOCK = "/run/updater.lock"
# An updater that does not take the run lock itself is run under it, so that
# update-status sees it running.
LOCK_HOLDER = r'''
import fcntl, os, struct, subprocess, sys
fd = os.open("/run/updater.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0, 0, 0))
os.write(fd, b"%d\n" % os.getpid())
rc = subprocess.call(sys.argv[1:])
sys.exit(rc if rc >= 0 else 128 - rc)
'''

# What the device boots before the update: the update backs these up to
# "/volume1/veskb@ckup", replaces them and verifies the partition.
OLD_BOOT = {"zImage": b"kernel of 7.1-23000 " * 2000, "rd.gz": b"ramdisk of 7.1-23000 " * 2000,
            "grub_cksum.vesk": b"grub list of 7.1-23000\n",
            "checksum.vesk": b"boot list of 7.1-23000\n",
            "i211Tools.tgz": b"obsolete network tools\n"}
VAULT = "Sone.9"
# Add-on packages' private copies of the PKI client library: the vault's
# re-keying deletes them.
PKI_LIBS = [f"/var/packages/{p}/target/lib/libveskpki.so{v}"
            for p in ("VeskMailServer", "VeskVPNServer") for v in ("", ".6")]


# Stands for the vendor tool some packages carry; it takes a moment, like the
# real one, so that the bar has something to show before the flash stage.
MANUTIL = """#!/bin/sh
sleep 1
exit 0
"""


def snapshot(dev):
    """{device path: bytes or "<dir>"} of the watched trees."""
    out = {}

    def walk(path):
        try:
            names = dev.listdir(path)
        except (FileNotFoundError, NotADirectoryError, OSError):
            return
        for n in names:
            p = f"{path.rstrip('/')}/{n}"
            host = dev.host_path(p)
            if host and os.path.isdir(host) and not os.path.islink(host):
                out[p] = "<dir>"
                walk(p)
            elif host:
                out[p] = os.readlink(host) if os.path.islink(host) else dev.read(p)
    for root in WATCHED:
        walk(root)
    return out


def describe_changes(before, after):
    lines = []
    for p in sorted(set(before) | set(after)):
        if p.startswith("/tmp/.demo"):
            continue
        a, b = before.get(p), after.get(p)
        if a == b:
            continue
        if a is None:
            what = "new directory" if b == "<dir>" else f"new, {len(b)} bytes"
        elif b is None:
            what = "removed"
        else:
            what = f"changed, {len(a)} -> {len(b)} bytes"
        lines.append(f"    {p}: {what}")
    return lines or ["    nothing"]


def describe_boot(before, after, pkg_files):
    lines = []
    for p in sorted(set(before) | set(after)):
        a, b = before.get(p), after.get(p)
        if b is None:
            what = "removed"
        elif a == b:
            what = f"kept, {len(b)} bytes"
        elif b == pkg_files.get(p):
            what = f"replaced by the package's, {len(a or b'')} -> {len(b)} bytes"
        elif p == "/checksum.vesk":
            names = [ln.split()[2] for ln in b.decode(errors="replace").splitlines() if ln.strip()]
            what = f"new list of {', '.join(names)}"
        else:
            what = f"changed, {len(a or b'')} -> {len(b)} bytes"
        lines.append(f"    {p}: {what}")
    return lines


def describe_recovery(files):
    names = sorted(p.rsplit("/", 1)[1] for p in files if p.startswith("/.vesk/patch/"))
    return [f"    /.vesk/patch: {', '.join(names)}" if names else "    none"]


class Steps:
    """The announced steps that were not seen to happen."""

    def __init__(self):
        self.missed = []

    def miss(self, step, why):
        self.missed.append((step, why))
        print(f"  NOT DONE: {step}: {why}")

    def report(self):
        for step, why in self.missed:
            print(f"demo: step not done: {step}: {why}", file=sys.stderr)
        return not self.missed


# The line that opens the branch the hook adds to the HA message handler.
BRANCH_MARK = b'log "[UPDT_PRE]"'
# What the probe seals: the vault's content, the same under either key.
VAULT_CONTENT = bytes((37 * i + 11) & 0xFF for i in range(496)).hex()


def probe_steps(r):
    """{step: result} of a vault probe run."""
    out = {}
    for line in r.stdout_text.splitlines():
        step, _, value = line.partition(" ")
        out[step] = value
    return out


def show_text(label, data):
    print(f"  {label}:")
    for line in data.splitlines() or [""]:
        print(f"    {line}")


def legacy_vault(session, probe, steps):
    """The key vault as an older system left it: sealed with the legacy key of
    a device of the simulator's default identity (the probe derives it inside
    a scratch device). None when the probe could not make it."""
    if not os.path.isfile(probe):
        steps.miss("key vault", f"{probe} is not built (make demo builds it)")
        return None
    scratch = session.device(name="vault")
    try:
        r = scratch.run([probe, "seal=legacy"], timeout=60)
    finally:
        scratch.destroy()
    sealed = probe_steps(r).get("seal=legacy", "")
    if r.rc != 0 or len(sealed) != 1024:
        steps.miss("key vault", f"the probe could not seal the legacy vault ({r.describe()}) "
                                f"{r.stderr_text.strip()}")
        return None
    return bytes.fromhex(sealed)


def boot_vault(dev):
    """The vault's bytes on the boot partition, or None."""
    img = dev.image(2)
    return img.read("/" + VAULT) if img.exists("/" + VAULT) else None


def run_pre_hooks(pair, vault, probe, steps):
    """The package's updater runs the pre-update hooks on the active node
    while the peer's HA services run; shows what they did on both nodes."""
    dev, peer = pair.active, pair.peer
    handler_before = peer.read(HANDLER)
    kpti_before = pair.peer_node.kpti()
    print(f"Running {PKG_DIR}/updater -k pre (pre-update hooks) ...")
    pair.start_peer()
    try:
        r = pair.run_active([f"{PKG_DIR}/updater", "-k", "pre"], timeout=120)
    finally:
        pair.stop_peer()
    print(f"  exit status: {r.rc}" + ("" if r.rc == 0 else " (the upgrade flow stops here)"))
    if r.rc != 0:
        steps.miss("pre-update hooks", f"{r.describe()} {r.stderr_text.strip()}")
    print("  system log of the hooks:")
    for rec in r.logs:
        if rec.tag == "updater" and rec.message.startswith(("updater_hook", "ccc")):
            print(f"    <{rec.level}> {rec.message}")
            if re.search(r"\bfail", rec.message):
                steps.miss("pre-update hook", rec.message)
    handler = dev.read(HANDLER)
    peer_handler = peer.read(HANDLER)
    added = BRANCH_MARK in handler and BRANCH_MARK not in handler_before
    print(f"  HA message handler {HANDLER}: {len(handler_before)} -> {len(handler)} bytes "
          f"({'UPDT_PRE branch added' if added else 'no UPDT_PRE branch added'}); the peer's copy "
          f"{'is byte-identical' if peer_handler == handler else 'DIFFERS'}")
    if not added or peer_handler != handler:
        steps.miss("HA message handler", "not extended on both nodes alike")
    got = [m["text"] for m in pair.peer_node.received()]
    print(f"  messages the peer received: {', '.join(repr(t[:24]) for t in got) or 'none'}")
    if not any(t.startswith("UPDT_PRE") for t in got):
        steps.miss("HA message handler", "the peer received no UPDT_PRE message")
    active_kpti, peer_kpti = pair.active_node.kpti(), pair.peer_node.kpti()
    print(f"  KPTI mitigation: active node {active_kpti}, peer {peer_kpti} (was {kpti_before})")
    if peer_kpti != active_kpti:
        steps.miss("KPTI setting", "the peer's setting is not the active node's")
    if vault is None:
        print("  key vault: not shown (no legacy vault to re-key)")
        return r
    after = boot_vault(dev)
    opened = probe_steps(dev.run([probe, "open", "plain=current", "close"], timeout=60))
    rekeyed = after != vault and opened.get("plain=current") == VAULT_CONTENT
    state = ("re-keyed: opens with the current key, content kept" if rekeyed
             else "unchanged" if after == vault else "MISSING" if after is None
             else "changed but does not open with the current key")
    left = [p for p in PKI_LIBS if dev.exists(p)]
    print(f"  key vault /dev/veskboot2:/{VAULT}: {state}; package library copies left: "
          f"{len(left)} of {len(PKI_LIBS)}")
    if not rekeyed:
        steps.miss("key vault", f"not re-keyed ({state})")
    if left:
        steps.miss("key vault", f"package library copies left: {', '.join(left)}")
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--refuse", action="store_true",
                    help="offer a package that is not newer than the system")
    ap.add_argument("--too-large", action="store_true",
                    help="offer a package whose system does not fit the system partition")
    ap.add_argument("--build-dir", default=os.environ.get("VESK_BUILD_DIR") or
                    os.path.join(os.path.dirname(HERE), "build"))
    args = ap.parse_args()

    updater = os.path.join(args.build_dir, "updater")
    if not os.path.isfile(updater):
        print(f"demo: no updater at {updater}: run make build first", file=sys.stderr)
        return 1
    try:
        devsim.check_host()
    except devsim.DevsimError as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1

    build = SYSTEM_BUILD if args.refuse else PACKAGE_BUILD
    refused = args.refuse or args.too_large
    steps = Steps()
    probe = os.path.join(args.build_dir, "vault_probe")
    mounts_before = host_mounts()
    # The build directory may live where a device shows nothing of the host
    # (/tmp, /root...): the session shows it to every device at its path.
    with devsim.Session(share=[args.build_dir]) as session:
        vault = legacy_vault(session, probe, steps)
        boot_files = dict(OLD_BOOT)
        if vault is not None:
            boot_files[VAULT] = devsim.File(vault, 0o400)

        def make_node(hostname, files):
            """The pair's nodes: the active one is the device updated."""
            if hostname != "host0":
                return session.device(name="peer", hostname=hostname, files=files)
            files = dict(files)
            files.update({
                "/etc.defaults/VERSION": 'majorversion="7"\nminorversion="1"\nbuildphase="0"\n'
                                         f'productversion="7.1"\nbuildnumber="{SYSTEM_BUILD}"\n',
                "/etc.defaults/veskinfo.conf": files["/etc.defaults/veskinfo.conf"] +
                                               f'unique="{UNIQUE}"\n',
                "/root/lock_holder.py": LOCK_HOLDER})
            files.update({p: b"\x7fELF library copy\n" for p in PKI_LIBS})
            return session.device(
                name="demo", hostname=hostname,
                boot={1: devsim.Image("vfat", 32768, label="FACTORY"),
                      2: devsim.Image("ext2", 32768, boot_files)},
                blockdevs={"/dev/sda1": devsim.Image("ext4", 32768)},   # the system partition
                volumes={"/volume1": devsim.Volume()},
                files=files)

        # The active node's KPTI mitigation is on, the peer's off.
        pair = HAPair(make_node, updater, build=SYSTEM_BUILD, kpti=(True, False))
        dev, peer = pair.active, pair.peer
        # The disk's partition table: a 2.4 GiB system partition, then the data.
        dev.standin("/sbin/sfdisk",
                    stdout="/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n",
                    match=[(r"-N3\b", devsim.Reply(
                        stdout="/dev/sda3       9437184 976568351 967131168 fd Linux raid autodetect\n"))])

        keys = {"extractsize": 4 * 1024 * 1024} if args.too_large else {}  # KiB
        pkg = (Package(unique=UNIQUE, buildnumber=build, **keys)
               .packages().indexdb().sas_tool().manutil(MANUTIL))
        with tempfile.TemporaryDirectory(dir=dev.dir) as tmp:
            pkg.write(os.path.join(tmp, "upd@te"), updater=updater)
            for name in sorted(os.listdir(os.path.join(tmp, "upd@te"))):
                src = os.path.join(tmp, "upd@te", name)
                if os.path.isdir(src):
                    for sub in os.listdir(src):
                        dev.install(os.path.join(src, sub), f"{PKG_DIR}/{name}/{sub}")
                else:
                    dev.install(src, f"{PKG_DIR}/{name}")

        print(f"Simulated device: VOS 7.1-{SYSTEM_BUILD}, model {UNIQUE}, active node of an HA "
              f"pair with {peer.name!r} ({pair.peer_node.addr})")
        print(f"Update package in {PKG_DIR}: VOS 7.1-{build}, "
              f"{len(dev.listdir(PKG_DIR))} files")
        print()
        run_pre_hooks(pair, vault, probe, steps)
        print()
        print(f"Running {PKG_DIR}/updater ...")
        before = snapshot(dev)
        boot_before = dev.image(2).files()
        pkg_files = {f"/{n}": dev.read(f"{PKG_DIR}/{n}") for n in dev.listdir(PKG_DIR)
                     if os.path.isfile(dev.host_path(f"{PKG_DIR}/{n}"))}

        status_bin = os.path.join(args.build_dir, "update-status")
        with open(updater, "rb") as f:
            run = f"{PKG_DIR}/updater"
            if LOCK.encode() not in f.read():
                run = f"/usr/bin/python3 /root/lock_holder.py {run}"
        if os.path.isfile(status_bin):
            dev.install(status_bin, STATUS)
            cmd = FOLLOW + f"{run}; rc=$?; wait $bar $seen; exit $rc"
        else:
            steps.miss("progress bar", f"{status_bin} is not built (make demo builds it)")
            cmd = run
        r = dev.run(cmd, cwd="/root", capture=False, timeout=300)
        after = snapshot(dev)
        boot_after = dev.image(2).files()
        recovery = dev.image("/dev/sda1").files()

        print()
        print("Summary")
        print(f"  exit status: {r.rc}" + ("" if r.rc == 0 else " (the update was refused)"))
        if (r.rc == 0) == refused or r.rc is None:
            steps.miss("update", f"{r.describe()}, expected "
                                 f"{'a refusal' if refused else 'exit status 0'}")
        if dev.exists(STATUS):
            show_text("update-status", dev.run([STATUS]).stdout_text)
        rec = dev.read("/tmp/update.progress") if dev.exists("/tmp/update.progress") else b""
        print(f"  progress record: {rec!r}")
        if dev.exists("/tmp/.demo.seen"):
            show_text("records seen while it ran", dev.read_text("/tmp/.demo.seen"))
        else:
            steps.miss("progress bar", "it did not run to its end")
        show_text("update log (/var/log/veskupdate.log)",
                  dev.read_text("/var/log/veskupdate.log")
                  if dev.exists("/var/log/veskupdate.log") else "")
        if dev.exists("/tmp/update.message"):
            show_text("message to the user (/tmp/update.message)",
                      dev.read_text("/tmp/update.message"))
        print("  system log of the updater:")
        for rec in r.logs:
            if rec.tag == "updater":
                print(f"    <{rec.level}> {rec.message}")
        print("  boot partition /dev/veskboot2:")
        for line in describe_boot(boot_before, boot_after, pkg_files):
            print(line)
        replaced = [p for p in pkg_files if p in boot_after and boot_after[p] == pkg_files[p]
                    and boot_before.get(p) != pkg_files[p]]
        if r.rc == 0 and not replaced:
            steps.miss("update", "nothing of the package's reached /dev/veskboot2")
        if refused and boot_after != boot_before:
            steps.miss("refusal", "the boot partition changed")
        print("  recovery copy on the system partition (/dev/sda1):")
        for line in describe_recovery(recovery):
            print(line)
        print("  changes on the device:")
        for line in describe_changes(before, after):
            print(line)
        images = [path for _, path in dev.blockdevs.values()]
        states = [dev.dir, peer.dir]

    # Other programs may use loop devices and mounts meanwhile: look only for
    # what belonged to the device.
    held = [line for line in host_loops() if any(img in line for img in images)]
    ours = [m for m in host_mounts() if m.startswith(session.dir)]
    clean = not held and not ours and not any(os.path.exists(d) for d in states)
    print(f"  host: device state removed, loop devices released, no mounts left: "
          f"{'yes' if clean else 'NO'}"
          f"{'' if host_mounts() == mounts_before else ' (host mount table changed by others)'}")
    if not clean:
        steps.miss("clean-up", "device state, loop devices or mounts left on the host")
    return 0 if steps.report() else 1


def host_loops():
    p = subprocess.run(["losetup", "-a"], capture_output=True, text=True)
    return sorted(p.stdout.splitlines())


def host_mounts():
    with open("/proc/self/mountinfo") as f:
        return sorted(line.split()[4] for line in f)


if __name__ == "__main__":
    sys.exit(main())
