"""The boot lock and the boot partition mounts, driven step by step through
tests/sim/helpers/boot_probe inside a simulated device."""
import re
import shlex
import threading

import pytest

import devsim
from devsim import Dir, Image, Symlink

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "boot_probe"

TAG = "boot/boot_lock"


def steps(result):
    """[(step, result)] of a probe run; a forked child's lines start with "  "."""
    out = []
    for line in result.stdout_text.splitlines():
        step, _, value = line.strip().partition(" ")
        out.append((step, value))
    return out


def run(dev, probe, *args, **kw):
    r = dev.run([probe, *args], **kw)
    assert r.rc == 0, r.describe() + r.stderr_text
    return r


def lock_logs(r):
    return [m for m in r.log_messages() if m.startswith(TAG + "(") or
            re.match(r"boot/boot_lock:\d+ ", m)]


@pytest.fixture
def boot_device(make_device):
    return make_device(
        boot={1: Image("vfat", 16384, {"EFI/boot/bootx64.efi": b"MZEFI"}, label="FACTORY"),
              2: Image("ext2", 16384, {"zImage": b"kernel-1", "rd.gz": b"ramdisk-1"})},
        kernel={"vesk_install_flag": "7\n"})


def test_ext2_boot_partition_is_mounted_and_released_under_the_lock(boot_device, probe):
    r = run(boot_device, probe, "semval", "flag", "bootmount", "semval", "flag",
            "mounted=/tmp/bootmnt", "ls=/tmp/bootmnt", "touch=/tmp/bootmnt/new",
            "bootunmount", "semval", "flag", "mounted=/tmp/bootmnt")
    assert steps(r) == [
        ("semval", "none"), ("flag", "7|"),
        ("bootmount", "0"), ("semval", "0"), ("flag", "1|"),
        ("mounted=/tmp/bootmnt", "/dev/veskboot2 ext2"),
        ("ls=/tmp/bootmnt", "lost+found,rd.gz,zImage"), ("touch=/tmp/bootmnt/new", "ok"),
        ("bootunmount", "0"), ("semval", "1"), ("flag", "0|"),
        ("mounted=/tmp/bootmnt", "none"),
    ]
    assert lock_logs(r) == []
    assert boot_device.image(2).files()["/new"] == b""


def test_fat_factory_partition_mounts_on_the_second_try_without_a_log_line(boot_device, probe):
    r = run(boot_device, probe, "factorymount", "semval", "flag", "mounted=/tmp/bootmnt",
            "ls=/tmp/bootmnt/EFI/boot", "touch=/tmp/bootmnt/EFI/boot/grub.cfg",
            "factoryunmount", "semval", "flag", "mounted=/tmp/bootmnt")
    # The vfat stand-in shows a FAT mount as a tmpfs of the device.
    assert steps(r) == [
        ("factorymount", "0"), ("semval", "0"), ("flag", "1|"),
        ("mounted=/tmp/bootmnt", "/dev/veskboot1 tmpfs"),
        ("ls=/tmp/bootmnt/EFI/boot", "bootx64.efi"), ("touch=/tmp/bootmnt/EFI/boot/grub.cfg", "ok"),
        ("factoryunmount", "0"), ("semval", "1"), ("flag", "0|"),
        ("mounted=/tmp/bootmnt", "none"),
    ]
    assert lock_logs(r) == []
    assert boot_device.image(1).files() == {"/EFI/boot/bootx64.efi": b"MZEFI",
                                            "/EFI/boot/grub.cfg": b""}


def test_efi_view_of_the_factory_partition(boot_device, probe):
    r = run(boot_device, probe, "efimount", "semval", "flag", "mounted=/boot/efi",
            "ls=/boot/efi/EFI/boot", "efiunmount", "semval", "flag", "mounted=/boot/efi")
    assert steps(r) == [
        ("efimount", "0"), ("semval", "0"), ("flag", "1|"),
        ("mounted=/boot/efi", "/dev/veskboot1 tmpfs"), ("ls=/boot/efi/EFI/boot", "bootx64.efi"),
        ("efiunmount", "0"), ("semval", "1"), ("flag", "0|"), ("mounted=/boot/efi", "none"),
    ]
    assert lock_logs(r) == []


def test_busy_device_fails_silently_with_the_lock_released(boot_device, probe):
    # A device opened exclusively elsewhere: the kernel answers EBUSY.
    r = run(boot_device, probe, "exclopen=/dev/veskboot2", "bootmount", "semval", "flag",
            "mounted=/tmp/bootmnt", "setflag=5", "bootunmount", "semval", "flag")
    assert steps(r) == [
        ("exclopen=/dev/veskboot2", "ok"),
        ("bootmount", "-1"), ("semval", "1"), ("flag", "0|"), ("mounted=/tmp/bootmnt", "none"),
        # The unmount after a failed mount (the key vault's retries) neither
        # signals a second time nor lowers the count again.
        ("setflag=5", "ok"), ("bootunmount", "0"), ("semval", "1"), ("flag", "5|"),
    ]
    assert lock_logs(r) == []


def test_unusable_device_is_logged_with_errno(make_device, probe):
    dev = make_device(boot={2: Image(None, 1024)})
    r = run(dev, probe, "bootmount", "semval", "flag", "bootunmount", "semval")
    assert steps(r) == [("bootmount", "-1"), ("semval", "1"), ("flag", "0|"),
                        ("bootunmount", "0"), ("semval", "1")]
    logs = lock_logs(r)
    assert len(logs) == 1
    assert re.fullmatch(r"boot/boot_lock\(\d+\): failed to mount boot device /dev/veskboot2 "
                        r"/tmp/bootmnt \(errno:22\)", logs[0]), logs


def test_unmount_with_nothing_mounted_releases_the_lock(boot_device, probe):
    r = run(boot_device, probe, "lock", "semval", "flag", "bootunmount", "semval", "flag")
    assert steps(r) == [("lock", "1"), ("semval", "0"), ("flag", "1|"),
                        ("bootunmount", "0"), ("semval", "1"), ("flag", "0|")]
    assert lock_logs(r) == []


def test_semaphore_set_is_made_once_and_never_reset(boot_device, probe):
    r = run(boot_device, probe, "semval", "semget", "semval", "wait", "semval",
            "child=semget+semval", "semval", "signal", "semval")
    assert steps(r) == [
        ("semval", "none"), ("semget", "1"), ("semval", "1"), ("wait", "1"), ("semval", "0"),
        # A second program finds the held set and leaves its value alone.
        ("semget", "1"), ("semval", "0"), ("child=semget+semval", "done"),
        ("semval", "0"), ("signal", "1"), ("semval", "1"),
    ]


def test_release_without_holding_neither_signals_nor_lowers_the_count(boot_device, probe):
    r = run(boot_device, probe, "signal", "semval", "unlock", "semval", "flag",
            "bootmount", "child=bootunmount+semval+flag", "semval", "flag",
            "bootunmount", "semval", "flag")
    assert steps(r) == [
        ("signal", "0"), ("semval", "none"), ("unlock", "1"), ("semval", "none"), ("flag", "7|"),
        ("bootmount", "0"),
        # A forked child holds nothing of its parent's lock.
        ("bootunmount", "0"), ("semval", "0"), ("flag", "1|"),
        ("child=bootunmount+semval+flag", "done"),
        ("semval", "0"), ("flag", "1|"),
        ("bootunmount", "0"), ("semval", "1"), ("flag", "0|"),
    ]
    logs = lock_logs(r)
    assert len(logs) == 1 and re.fullmatch(
        r"boot/boot_lock:\d+ boot lock not held by this process, no signal", logs[0]), logs


def test_missing_install_flag_does_not_stop_the_mount(boot_device, probe):
    boot_device.set_kernel("vesk_install_flag", None)
    r = run(boot_device, probe, "bootmount", "semval", "mounted=/tmp/bootmnt",
            "bootunmount", "semval", "mounted=/tmp/bootmnt")
    # The lock gave the semaphore back when the flag could not be raised; the
    # unmount must not give it back a second time.
    assert steps(r) == [("bootmount", "0"), ("semval", "1"),
                        ("mounted=/tmp/bootmnt", "/dev/veskboot2 ext2"),
                        ("bootunmount", "0"), ("semval", "1"), ("mounted=/tmp/bootmnt", "none")]
    logs = lock_logs(r)
    assert len(logs) == 1 and re.fullmatch(
        r"boot/boot_lock\(\d+\): failed to open /proc/sys/kernel/vesk_install_flag", logs[0]), logs


@pytest.mark.parametrize("entries, log", [
    ({"/tmp/elsewhere": Dir(), "/tmp/bootmnt": Symlink("/tmp/elsewhere")},
     r"boot/boot_lock\(\d+\): mount point /tmp/bootmnt was not a directory, removed"),
    ({"/tmp/bootmnt": Symlink("/tmp/nowhere")},
     r"boot/boot_lock\(\d+\): mount point /tmp/bootmnt was not a directory, removed"),
], ids=["link to a directory", "dangling link"])
def test_linked_mount_point_is_replaced_by_a_directory_of_roots(make_device, probe, entries, log):
    dev = make_device(boot=devsim.default_boot(), files=entries, kernel={"vesk_install_flag": "7\n"})
    r = run(dev, probe, "bootmount", "mounted=/tmp/bootmnt", "mounted=/tmp/elsewhere",
            "mounted=/tmp/nowhere", "bootunmount", "mounted=/tmp/bootmnt")
    # The link is never followed: the partition lands on a new directory.
    assert steps(r) == [("bootmount", "0"), ("mounted=/tmp/bootmnt", "/dev/veskboot2 ext2"),
                        ("mounted=/tmp/elsewhere", "none"), ("mounted=/tmp/nowhere", "none"),
                        ("bootunmount", "0"), ("mounted=/tmp/bootmnt", "none")]
    assert not dev.exists("/tmp/nowhere")
    logs = lock_logs(r)
    assert len(logs) == 1 and re.fullmatch(log, logs[0]), logs


def test_second_process_waits_for_the_first_to_release(boot_device, probe):
    script = (f"{shlex.quote(probe)} bootmount touch=/tmp/a-holds sleep=1500 clock bootunmount > /tmp/a.out &\n"
              f"{shlex.quote(probe)} await=/tmp/a-holds clock bootmount clock semval flag bootunmount > /tmp/b.out\n"
              "wait\ncat /tmp/a.out; echo --; cat /tmp/b.out\n")
    r = boot_device.run(script)
    assert r.rc == 0, r.describe() + r.stderr_text
    a_text, b_text = r.stdout_text.split("--\n")
    a = dict(line.split(" ", 1) for line in a_text.splitlines())
    b = [line.split(" ", 1) for line in b_text.splitlines()]
    assert a["bootmount"] == "0" and a["bootunmount"] == "0"
    assert [s for s, _ in b] == ["await=/tmp/a-holds", "clock", "bootmount", "clock", "semval",
                                 "flag", "bootunmount"]
    b_asked, b_got = int(b[1][1]), int(b[3][1])
    a_releasing = int(a["clock"])
    assert b[2][1] == "0"
    # B asked while A held it and got it only once A let go.
    assert b_asked < a_releasing <= b_got
    assert b_got - b_asked >= 1000
    assert b[4][1] == "0" and b[5][1] == "1|"


def test_two_devices_never_share_a_semaphore(make_device, probe):
    devs = [make_device(boot=devsim.default_boot()) for _ in range(2)]
    results = [None, None]

    def hold(i):
        results[i] = devs[i].run([probe, "bootmount", "clock", "sleep=1500", "clock", "bootunmount"])

    threads = [threading.Thread(target=hold, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    spans = []
    for r in results:
        assert r.rc == 0, r.describe()
        s = steps(r)
        assert s[0] == ("bootmount", "0") and s[4] == ("bootunmount", "0")
        spans.append((int(s[1][1]), int(s[3][1])))
    # Both held their boot lock at the same time.
    assert spans[0][0] < spans[1][1] and spans[1][0] < spans[0][1]
