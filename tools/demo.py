#!/usr/bin/python3
"""Demo: a simulated device, a command run inside it, and what it left.

Run by `make demo` (as root). Creates a device with both boot partitions
(veskboot1 ext2, veskboot2 FAT), a 64 MiB volume /volume1 and a captured
system log; runs a command in it that mounts /dev/veskboot2 the way the
updater does (ext2 first, then vfat), lists and changes it, logs at several
priorities and writes to the volume; then prints what happened and shows
that the host is unchanged.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import devsim  # noqa: E402
from devsim import File, Image, Volume  # noqa: E402

COMMAND = r"""
set -e
/usr/bin/python3 - <<'EOF'
import ctypes, errno, os
libc = ctypes.CDLL(None, use_errno=True)
os.makedirs("/tmp/bootmnt", exist_ok=True)
for fs in ("ext2", "vfat"):
    if libc.mount(b"/dev/veskboot2", b"/tmp/bootmnt", fs.encode(), 0x8000, None) == 0:
        print("mounted /dev/veskboot2 as", fs)
        break
    print("mount as %s: %s" % (fs, errno.errorcode[ctypes.get_errno()]))
EOF
ls -l /tmp/bootmnt
echo "written inside the device" > "/tmp/bootmnt/Updated By Demo.txt"
umount /tmp/bootmnt
logger -p user.err   -t updater "updater:101 boot partition checked"
logger -p user.warning -t updater "updater:102 low space warning (demo)"
logger -p user.info  -t updater "updater:103 staging the system archive"
logger -p user.debug -t updater "updater:104 debug detail"
head -c 16777216 /dev/urandom > /volume1/VeskUpgrade.tar
df -k /volume1 | tail -1
echo demo > /tmp/demo-marker
"""


def host_loops():
    p = subprocess.run(["losetup", "-a"], capture_output=True, text=True)
    return sorted(p.stdout.splitlines())


def host_mounts():
    with open("/proc/self/mountinfo") as f:
        return sorted(line.split()[4] for line in f)


def section(title):
    print(f"\n== {title} " + "=" * max(0, 60 - len(title)))


def main():
    try:
        devsim.check_host()
    except devsim.DevsimError as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1

    mounts_before = host_mounts()
    with devsim.Session() as session:
        dev = session.device(
            "demo",
            boot={1: Image("ext2", 16384, {"EFI/boot/bootx64.efi": b"MZ-demo"}),
                  2: Image("vfat", 32768, {"zImage": b"\x00kernel" * 1000,
                                           "rd.gz": b"\x1f\x8bramdisk" * 500,
                                           "grub_cksum.vesk": "3510912331 7000 zImage\n"})},
            volumes={"/volume1": Volume(size_kib=65536)},
            files={"/etc.defaults/VERSION": File('majorversion="7"\nbuildnumber="42218"\n')},
        )
        free_before = dev.volume_free_kib("/volume1")
        result = dev.run(COMMAND, timeout=60)

        section("command")
        print(f"result: {result.describe()}   ({result.duration * 1000:.0f} ms)")
        for line in result.stdout_text.splitlines():
            print("  | " + line)
        for line in result.stderr_text.splitlines():
            print("  ! " + line)

        section("system log captured from the device's /dev/log")
        for r in result.logs:
            print(f"  priority {r.priority} ({r.level:7s}) {r.tag}: {r.message}")

        section("boot partition /dev/veskboot2 (FAT image, read on the host)")
        for path, data in sorted(dev.image(2).files().items()):
            print(f"  {path:28s} {len(data):7d} bytes")
        print(f"  'Updated By Demo.txt' says: "
              f"{dev.image(2).read('/Updated By Demo.txt').decode().strip()!r}")

        section("volume /volume1 (64 MiB ext4 image)")
        print(f"  free before: {free_before} KiB, after: {dev.volume_free_kib('/volume1')} KiB")
        print(f"  files: {', '.join(dev.listdir('/volume1'))}")
        print(f"  device's /tmp/demo-marker: {dev.read_text('/tmp/demo-marker').strip()!r}")
        used_loops = result.loops
        images = [path for _, path in dev.blockdevs.values()]
        device_tmp = dev.listdir("/tmp")
        state = dev.dir

    section("host")
    # Other programs may use loop devices, mounts and /tmp meanwhile: look
    # for what belongs to this device.
    held = [line for line in host_loops() if any(img in line for img in images)]
    print(f"  loop devices used:      {', '.join(used_loops)}")
    print(f"  still holding an image: {len(held)} (losetup -a: {held or 'nothing of ours'})")
    ours = [m for m in host_mounts() if m.startswith(session.dir)]
    print(f"  mounts of the device:   {len(ours)}; host mount table "
          f"{'unchanged' if host_mounts() == mounts_before else 'changed by someone else'}")
    on_host = [n for n in device_tmp if os.path.lexists(os.path.join("/tmp", n))]
    print(f"  device's /tmp entries:  {', '.join(device_tmp)}; on the host's /tmp: "
          f"{', '.join(on_host) or 'none'}")
    print(f"  device state removed:   {not os.path.exists(state)}")
    ok = not held and not ours and not on_host and not os.path.exists(state)
    return 0 if ok and result.rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
