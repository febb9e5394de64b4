"""Volumes: plain directories, or filesystems whose free space statfs reports
exactly as described."""
import pytest

from devsim import Volume

STATFS_PY = r'''
import os, sys
for p in sys.argv[1:]:
    s = os.statvfs(p)
    print(p, s.f_bavail * s.f_bsize // 1024)
'''


@pytest.mark.parametrize("fs, free_kib", [("ext4", 65536), ("ext4", 12345), ("ext2", 10001),
                                          ("ext4", 300000), ("ext2", 1),
                                          ("ext3", 4096)])
def test_exact_free_space_seen_by_statfs(make_device, fs, free_kib):
    dev = make_device(volumes={"/volume1": Volume(free_kib=free_kib, fs=fs)})
    r = dev.run(["/usr/bin/python3", "-c", STATFS_PY, "/volume1"])
    assert r.stdout_text == f"/volume1 {free_kib}\n", r.stderr_text
    assert dev.volume_free_kib("/volume1") == free_kib


def test_files_on_an_exact_volume_and_space_used_by_the_device(make_device):
    dev = make_device(volumes={
        "/volume1": Volume({"upd@te/VERSION": "buildnumber=1\n"}, free_kib=20000),
        "/volume2": Volume(size_kib=16384, fs="ext2"),
    })
    r = dev.run("""
        cat /volume1/upd@te/VERSION
        head -c 4096000 /dev/zero > /volume1/VeskUpgrade.tar
        /usr/bin/python3 -c '""" + STATFS_PY + """' /volume1
        grep volume /proc/mounts | cut -d' ' -f1-3
    """)
    assert r.rc == 0, r.stderr_text
    lines = r.stdout_text.splitlines()
    assert lines[0] == "buildnumber=1"
    # ext4 maps the contiguous file from its inode: the data blocks are all
    assert lines[1] == "/volume1 16000"
    assert lines[2:] == ["/dev/vg1/volume_1 /volume1 ext4", "/dev/vg1/volume_2 /volume2 ext2"]
    assert dev.read("/volume1/VeskUpgrade.tar") == bytes(4096000)
    assert dev.listdir("/volume1") == ["VeskUpgrade.tar", "lost+found", "upd@te"]
    assert "volume1" in dev.listdir("/")


def test_plain_directory_volume(make_device):
    dev = make_device(volumes={"/volume1": Volume({"upd@te/hda1.tgz": b"tgz"})})
    r = dev.run("cat /volume1/upd@te/hda1.tgz; echo staged > /volume1/VeskUpgrade.tar.gz; "
                "grep -c ' /volume1 ' /proc/mounts")
    assert r.stdout_text == "tgz1\n"
    assert dev.read("/volume1/VeskUpgrade.tar.gz") == b"staged\n"
    dev.write("/volume1/upd@te/extra", "x")
    assert dev.run("cat /volume1/upd@te/extra").stdout_text == "x"
