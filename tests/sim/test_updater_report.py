"""Run reporting as other programs see it: the progress record, the message
file and the update log, also when someone planted links at their paths."""
import os

import pytest

from updater_fixtures import (DONE, LOG_ERR, PROGRAM, Package, messages, progress, put_package,
                              record, run_updater, system, texts, version_text)

REFUSED = 'extramsg="Please upgrade to VOS 6.0-7321 first."\n'


@pytest.fixture
def old_system(make_device, updater_bin):
    """A running system too old for a direct update: the gate refuses with 20
    and tells the user through the message file."""
    dev = system(make_device, build=7000, version=version_text(7000, major=6, minor=0,
                                                                product="6.0"))
    put_package(dev, Package(), updater_bin)
    return dev


def test_record_is_written_over_the_start_of_an_older_one(make_device, updater_bin):
    dev = system(make_device)
    put_package(dev, Package(), updater_bin)
    old = b"C:-2147483648:      and more"
    dev.write("/tmp/update.progress", old)
    assert run_updater(dev, "-z").rc == 255
    assert progress(dev) == b"A:-21:      " + old[12:]


@pytest.mark.parametrize("victim_exists", [True, False], ids=["link-to-file", "dangling-link"])
def test_progress_file_is_never_written_through_a_link(make_device, updater_bin, victim_exists):
    dev = system(make_device)
    put_package(dev, Package(), updater_bin)
    if victim_exists:
        dev.write("/etc/victim", "root:x:0:0\n")
    dev.symlink("/etc/victim", "/tmp/update.progress")
    r = run_updater(dev)
    assert r.rc == 0, texts(r)
    assert progress(dev) == record("R", 0, 12)
    assert os.path.islink(dev.host_path("/tmp/update.progress")) is False
    if victim_exists:
        assert dev.read_text("/etc/victim") == "root:x:0:0\n"
    else:
        assert not dev.exists("/etc/victim")


def test_message_file_is_quoted_and_replaced(old_system):
    old_system.write("/tmp/update.message",
                     'extramsg="Please upgrade to VOS 2.1 first."\nextramsg=x\n')
    r = run_updater(old_system)
    assert r.rc == 20
    assert old_system.read_text("/tmp/update.message") == REFUSED
    assert texts(old_system.runs[-1])[-1] == "Failed to accomplish the update! (errno = 20)"


@pytest.mark.parametrize("victim_exists", [True, False], ids=["link-to-file", "dangling-link"])
def test_message_file_is_never_written_through_a_link(old_system, victim_exists):
    if victim_exists:
        old_system.write("/etc/victim", "secret=1\n", mode=0o600)
    old_system.symlink("/etc/victim", "/tmp/update.message")
    r = run_updater(old_system)
    assert r.rc == 20
    assert not os.path.islink(old_system.host_path("/tmp/update.message"))
    assert old_system.read_text("/tmp/update.message") == REFUSED
    if victim_exists:
        assert old_system.read_text("/etc/victim") == "secret=1\n"
    else:
        assert not old_system.exists("/etc/victim")


def test_message_file_that_cannot_be_written_is_logged_and_ignored(old_system):
    # A directory holding files is not ours to remove.
    old_system.mkdir("/tmp/update.message")
    old_system.write("/tmp/update.message/inside", "x")
    r = run_updater(old_system)
    assert r.rc == 20
    failures = [(p, m, t) for p, m, t in messages(r)
                if t.startswith("Failed to VLIBCFileSetKeyValue")]
    assert len(failures) == 1
    prio, module, text = failures[0]
    assert (prio, module) == (LOG_ERR, "updater_util")
    assert text.startswith("Failed to VLIBCFileSetKeyValue[0x0900 file_set_key_value:")


POLLER = r"""
import fcntl, os, sys, time
seen = []
fd = os.open("/tmp/update.progress", os.O_RDONLY | os.O_CREAT, 0o644)
end = time.monotonic() + 30
while not os.path.exists("/tmp/poll.stop") and time.monotonic() < end:
    fcntl.flock(fd, fcntl.LOCK_SH)
    seen.append(os.pread(fd, 64, 0))
    time.sleep(0.003)          # longer than the writer waits: some records drop
    fcntl.flock(fd, fcntl.LOCK_UN)
    time.sleep(0.0002)
with open("/tmp/poll.seen", "wb") as f:
    f.write(b"\n".join(seen))
"""


def test_reader_under_the_same_lock_sees_whole_records(make_device, updater_bin):
    """A poller inside the device holding the lock for long stretches: the
    writer drops records after its short wait or writes them whole, and the
    run ends as usual."""
    dev = system(make_device)
    put_package(dev, Package(), updater_bin)
    dev.write("/root/poll.py", POLLER)
    r = dev.run(f"/usr/bin/python3 /root/poll.py & sleep 0.3; {PROGRAM}; rc=$?; "
                "touch /tmp/poll.stop; wait; exit $rc", cwd="/root/start")
    assert r.rc == 0, r.stderr_text
    assert texts(r)[-1] == DONE
    seen = [x for x in dev.read("/tmp/poll.seen").split(b"\n") if x]
    assert seen, "the poller saw nothing"
    for data in seen:
        step, value, rest = data.split(b":", 2)
        assert step in (b"A", b"P", b"C", b"R") and int(value) >= 0, data
        assert rest.strip(b" ") == b"", data
    assert progress(dev) == record("R", 0, 12)


HOG = r"""
import fcntl, os, time
fd = os.open("/tmp/update.progress", os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_SH)
open("/tmp/hog.ready", "w").close()
while not os.path.exists("/tmp/hog.stop"):
    time.sleep(0.06)           # far beyond the ordinary writer's 7 ms
    fcntl.flock(fd, fcntl.LOCK_UN)
    time.sleep(0.0005)
    fcntl.flock(fd, fcntl.LOCK_SH)
"""


@pytest.mark.parametrize("case", ["success", "refused", "parse-error"])
def test_last_record_waits_for_a_reader_that_hogs_the_lock(make_device, updater_bin, case):
    """A reader holding the lock almost all the time: ordinary records are
    dropped, but the run's last record (success or failure) is written."""
    build = 7000 if case == "refused" else 42000
    version = version_text(7000, major=6, minor=0, product="6.0") if case == "refused" else None
    dev = system(make_device, build=build, version=version)
    put_package(dev, Package(), updater_bin)
    dev.write("/root/hog.py", HOG)
    args = "-z" if case == "parse-error" else ""
    r = dev.run(f"/usr/bin/python3 /root/hog.py & while [ ! -e /tmp/hog.ready ]; do sleep 0.01;"
                f" done; {PROGRAM} {args}; rc=$?; touch /tmp/hog.stop; wait; exit $rc",
                cwd="/root/start", timeout=120)
    want_rc, want = {"success": (0, b"R:0"), "refused": (20, b"A:-20"),
                     "parse-error": (255, b"A:-21")}[case]
    assert r.rc == want_rc, r.stderr_text
    # Whatever earlier record it was written over, only blanks follow it.
    step, value, rest = progress(dev).split(b":", 2)
    assert (step + b":" + value, rest.strip(b" ")) == (want, b"")
    assert not any("lock held by another process" in t for t in texts(r))
