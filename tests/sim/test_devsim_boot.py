"""Boot partitions: ext2 and FAT images behind /dev/veskboot1 and 2, mounted
from inside the device with mount(2) the way the updater does it (ext2
first, then vfat), changed there, and read back by the test."""
import pytest

import devsim
from devsim import File, Image

# Mounts like the boot-partition code: "ext2", then "vfat", silent flag only,
# through the C library's mount() (CDLL(None) resolves it like a program).
MOUNT_PY = r'''
import ctypes, errno, os, sys
libc = ctypes.CDLL(None, use_errno=True)
def mount(dev, target):
    os.makedirs(target, exist_ok=True)
    for fs in ("ext2", "vfat"):
        if libc.mount(dev.encode(), target.encode(), fs.encode(), 0x8000, None) == 0:
            return fs
        print(fs, errno.errorcode[ctypes.get_errno()])
    sys.exit(1)
def umount(target):
    if libc.umount(target.encode()) != 0:
        print("umount", errno.errorcode[ctypes.get_errno()]); sys.exit(1)
'''


def py(body):
    return ["/usr/bin/python3", "-c", MOUNT_PY + body]


@pytest.fixture
def boot_device(make_device):
    return make_device(boot={
        1: Image("vfat", 16384, {"EFI/boot/bootx64.efi": b"\x4d\x5aEFI",
                                 "A Long File Name.txt": "long name\n"}),
        2: Image("ext2", 16384, {"zImage": b"kernel-1", "rd.gz": b"ramdisk-1",
                                 "grub_cksum.vesk": "123 8 zImage\n"}),
    })


def test_ext2_partition_read_and_written_through_mount2(boot_device):
    r = boot_device.run(py(r'''
print(mount("/dev/veskboot2", "/tmp/bootmnt"))
print(open("/tmp/bootmnt/zImage").read())
open("/tmp/bootmnt/zImage", "w").write("kernel-2")
os.unlink("/tmp/bootmnt/rd.gz")
os.mkdir("/tmp/bootmnt/veskb@ckup")
open("/tmp/bootmnt/veskb@ckup/rd.gz", "w").write("ramdisk-1")
umount("/tmp/bootmnt")
'''))
    assert r.rc == 0, r.stdout_text + r.stderr_text
    assert r.stdout_text == "ext2\nkernel-1\n"
    assert boot_device.image(2).files() == {"/zImage": b"kernel-2",
                                            "/grub_cksum.vesk": b"123 8 zImage\n",
                                            "/veskb@ckup/rd.gz": b"ramdisk-1"}


def test_fat_partition_falls_back_from_ext2_to_vfat(boot_device):
    r = boot_device.run(py(r'''
print(mount("/dev/veskboot1", "/tmp/bootmnt"))
print(sorted(os.listdir("/tmp/bootmnt")), open("/tmp/bootmnt/EFI/boot/bootx64.efi", "rb").read())
print(open("/tmp/bootmnt/A Long File Name.txt").read(), end="")
open("/tmp/bootmnt/Second Long Name With Spaces.bin", "wb").write(b"\x00\x01\x02" * 1000)
os.unlink("/tmp/bootmnt/A Long File Name.txt")
os.makedirs("/tmp/bootmnt/EFI/vendor/sub")
open("/tmp/bootmnt/EFI/vendor/sub/MixedCase.Cfg", "w").write("cfg")
umount("/tmp/bootmnt")
# mounted again: the kernel would show what was written
print(mount("/dev/veskboot1", "/tmp/bootmnt"), sorted(os.listdir("/tmp/bootmnt")))
umount("/tmp/bootmnt")
'''))
    assert r.rc == 0, r.stdout_text + r.stderr_text
    assert r.stdout_text.splitlines() == [
        "ext2 EINVAL",
        "vfat",
        "['A Long File Name.txt', 'EFI'] b'MZEFI'",
        "long name",
        "ext2 EINVAL",
        "vfat ['EFI', 'Second Long Name With Spaces.bin']",
    ]
    img = boot_device.image(1)
    assert img.files() == {"/EFI/boot/bootx64.efi": b"MZEFI",
                           "/EFI/vendor/sub/MixedCase.Cfg": b"cfg",
                           "/Second Long Name With Spaces.bin": b"\x00\x01\x02" * 1000}
    assert img.listdir("/EFI") == ["boot", "vendor"]


def test_mount_command_goes_through_the_vfat_standin(boot_device):
    r = boot_device.run("""
        set -e
        mkdir -p /boot/efi
        mount -t vfat /dev/veskboot1 /boot/efi
        grep ' /boot/efi ' /proc/mounts | cut -d' ' -f1
        echo fresh > /boot/efi/EFI/boot/grub.cfg
        umount /boot/efi
        mount /dev/veskboot1 /boot/efi       # type found by probing
        cat /boot/efi/EFI/boot/grub.cfg
        umount /boot/efi
    """)
    assert r.rc == 0, r.stderr_text
    assert r.stdout_text == "/dev/veskboot1\nfresh\n"
    assert boot_device.image(1).read("/EFI/boot/grub.cfg") == b"fresh\n"


def test_wrong_type_and_odd_sources_fail_like_the_kernel(boot_device):
    r = boot_device.run(py(r'''
def attempt(dev, target, fs):
    os.makedirs(target, exist_ok=True)
    rc = libc.mount(dev.encode(), target.encode(), fs.encode(), 0x8000, None)
    print(fs, dev, "ok" if rc == 0 else errno.errorcode[ctypes.get_errno()])
attempt("/dev/veskboot2", "/mnt/a", "vfat")       # ext2 image
attempt("/dev/null", "/mnt/a", "vfat")            # not a block device
attempt("/dev/nothing", "/mnt/a", "vfat")
'''))
    assert r.stdout_text.splitlines() == ["vfat /dev/veskboot2 EINVAL",
                                          "vfat /dev/null ENOTBLK",
                                          "vfat /dev/nothing ENOENT"]


def test_fat_left_mounted_is_written_back_when_the_run_ends(boot_device):
    r = boot_device.run("mkdir -p /tmp/bootmnt && mount -t vfat /dev/veskboot1 /tmp/bootmnt &&"
                        " echo kept > /tmp/bootmnt/kept.txt && kill -KILL $$")
    assert r.signal == 9
    assert boot_device.image(1).read("/kept.txt") == b"kept\n"


def test_second_mount_of_a_fat_partition_shares_its_tree(boot_device):
    r = boot_device.run("""
        set -e
        mkdir -p /tmp/a /tmp/b
        mount -t vfat /dev/veskboot1 /tmp/a
        mount -t vfat /dev/veskboot1 /tmp/b
        echo one > /tmp/a/one.txt
        cat /tmp/b/one.txt
        umount /tmp/a
        echo two > /tmp/b/two.txt
        umount /tmp/b
        mount -o ro -t vfat /dev/veskboot1 /tmp/a
        touch /tmp/a/x 2>/dev/null || echo read-only
        ls /tmp/a
    """)
    assert r.rc == 0, r.stderr_text
    assert r.stdout_text == "one\nread-only\nA Long File Name.txt\nEFI\none.txt\ntwo.txt\n"


def test_images_can_be_changed_between_runs(boot_device):
    boot_device.image(1).write("/EFI/boot/new.efi", b"new")
    boot_device.image(2).write("/dir/zImage", b"k3")
    r = boot_device.run("mkdir -p /m1 /m2 && mount -t vfat /dev/veskboot1 /m1 && "
                        "mount -t ext2 /dev/veskboot2 /m2 && cat /m1/EFI/boot/new.efi /m2/dir/zImage")
    assert r.stdout_text == "newk3"
    assert boot_device.read("/proc/sys/kernel/vesk_install_flag") == b"0\n"


def test_raw_and_partition_devices(make_device):
    dev = make_device(blockdevs={
        "/dev/md0": Image(None, 4096),
        "/dev/sda1": Image("ext4", 8192, {"etc.defaults/VERSION": File('buildnumber="7321"\n')}),
    })
    r = dev.run("""
        blockdev --getsize64 /dev/md0
        mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot && cat /tmpRoot/etc.defaults/VERSION
        grep tmpRoot /proc/mounts | cut -d' ' -f1-3
    """)
    assert r.stdout_text == ("4194304\nbuildnumber=\"7321\"\n/dev/sda1 /tmpRoot ext4\n")
    assert devsim.ImageView is type(dev.image("/dev/sda1"))
