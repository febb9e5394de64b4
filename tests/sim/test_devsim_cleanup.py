"""Whatever way a command ends, the device leaves nothing behind on the host:
no loop device, no mount, no process."""
import os
import time
import uuid

import pytest

import devsim
from support import read_file


def host_mounts():
    with open("/proc/self/mountinfo") as f:
        return sorted(line.split()[4] for line in f)


def loops_holding(dev):
    """Loop devices of the host that still hold one of the device's images."""
    images = {os.path.realpath(path) for _, path in dev.blockdevs.values()}
    held = []
    for name in os.listdir("/sys/block"):
        try:
            if read_file(f"/sys/block/{name}/loop/backing_file").strip() in images:
                held.append(name)
        except OSError:
            pass
    return held


@pytest.fixture
def busy_device(make_device):
    dev = make_device(boot=devsim.default_boot(),
                      volumes={"/volume1": devsim.Volume(size_kib=8192)})
    mounts = host_mounts()
    yield dev
    assert loops_holding(dev) == []
    assert host_mounts() == mounts


# Mounts every disk first, so that each of them is busy when the end comes.
MOUNT_ALL = ("mkdir -p /tmp/b1 /tmp/b2 && mount /dev/veskboot1 /tmp/b1 && "
             "mount /dev/veskboot2 /tmp/b2 && ")


@pytest.mark.parametrize("script, describe", [
    ("exit 3", "exit status 3"),
    ("kill -SEGV $$", "killed by signal 11"),
    ("/usr/bin/python3 -c 'import ctypes; ctypes.string_at(0)'", "exit status 139"),
])
def test_loops_and_mounts_gone_after_any_exit(busy_device, script, describe):
    r = busy_device.run(MOUNT_ALL + script)
    assert r.describe() == describe, r.stderr_text
    assert len(r.loops) == 3


def test_timeout_kills_the_whole_namespace(busy_device):
    started = time.monotonic()
    naptime = f"300.{uuid.uuid4().int % 10**9}"    # tells our sleeps from anyone else's
    r = busy_device.run(MOUNT_ALL + f"(sleep {naptime} &) ; echo -n x > /tmp/b1/t.txt; "
                        f"trap '' TERM; sleep {naptime}", timeout=1)
    assert r.timed_out and r.signal == 9
    assert r.describe() == "timed out"
    assert time.monotonic() - started < 5
    # the FAT tree mounted at the time was written back
    assert busy_device.image(1).read("/t.txt") == b"x"
    # nothing of the device runs any more, the detached sleep included
    assert sleepers(naptime) == []


def sleepers(naptime):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if read_file(f"/proc/{pid}/cmdline", binary=True) == b"sleep\0" + naptime.encode() + b"\0":
                found.append(pid)
        except OSError:
            pass
    return found


def test_device_is_usable_again_after_a_timeout(busy_device):
    busy_device.run("sleep 30", timeout=0.5)
    assert busy_device.run("echo again").stdout_text == "again\n"


def test_destroy_removes_the_state(make_device):
    dev = make_device(boot=devsim.default_boot())
    dev.run("true")
    state = dev.dir
    dev.destroy()
    assert not os.path.exists(state)
    with pytest.raises(devsim.DevsimError):
        dev.run("true")
