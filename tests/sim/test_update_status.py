"""update-status against real update runs in a device: the summary, --json,
--follow beside a run, --root on a copied tree, and what it makes of
records, locks and files that are not what a finished run leaves. Also the
manual pages and `make install`."""
import fcntl
import json
import os
import pty
import re
import struct
import subprocess
import time

import pytest

import devsim
from boot_image_fixtures import cksum_failing, device
from devsim.device import CKSUM_SCRIPT
from support import build_dir, built, read_file
from updater_fixtures import (PROGRAM, START_DIR, Package, fast_sleep_env, put_package,
                              record, run_updater, system, version_text)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = build_dir()
STATUS = "/usr/sbin/update-status"
LOCK = "/run/updater.lock"
FAILED_21 = "Failed to accomplish the update! (errno = 21)"

# Takes the run lock the way an update run holds it (an open-file-description
# write lock on the whole file, the pid inside) and then either runs the
# command given, releasing the lock when it ends, or ("hold") keeps it until
# /tmp/.release appears.
LOCK_HOLDER = r'''
import fcntl, os, struct, subprocess, sys, time
fd = os.open("/run/updater.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0, 0, 0))
os.ftruncate(fd, 0)
os.write(fd, b"%d\n" % os.getpid())
if sys.argv[1] == "hold":
    open("/tmp/.locked", "w").close()
    while not os.path.exists("/tmp/.release"):
        time.sleep(0.01)
    sys.exit(0)
rc = subprocess.call(sys.argv[1:])
sys.exit(rc if rc >= 0 else 128 - rc)
'''


@pytest.fixture(scope="module")
def status_bin():
    return built("update-status")


def updater_takes_lock(updater_bin):
    return LOCK.encode() in read_file(updater_bin, binary=True)


def prepare(dev, status_bin):
    dev.install(status_bin, STATUS)
    dev.write("/root/lock_holder.py", LOCK_HOLDER)


def locked(updater_bin, cmd):
    """The command line of an update run that holds the run lock: the
    updater's own lock when it takes one, else the holder's around it."""
    return cmd if updater_takes_lock(updater_bin) else f"/usr/bin/python3 /root/lock_holder.py {cmd}"


def status(dev, *args, env=None):
    r = dev.run([STATUS, *args], env=env)
    assert not r.timed_out
    return r


def summary(dev, *args):
    """(exit status, {label: text}, output) of the summary."""
    r = status(dev, *args)
    fields, label = {}, None
    for line in r.stdout_text.splitlines():
        m = re.match(r"^([A-Z][a-z ]+):\s+(.*)$", line)
        if m:
            label = m.group(1)
            fields[label] = m.group(2)
        elif label and line.startswith(" " * 13) and label != "Update log":
            fields[label] += " " + line.strip()
    return r.rc, fields, r.stdout_text


def as_json(dev, *args):
    r = status(dev, "--json", *args)
    return r.rc, json.loads(r.stdout_text)


def installed(make_device, status_bin, **kw):
    dev = system(make_device, **kw)
    prepare(dev, status_bin)
    return dev


# ---- after a run ----------------------------------------------------------------------

def test_successful_run(make_device, updater_bin, status_bin):
    dev = installed(make_device, status_bin)
    put_package(dev, Package(), updater_bin)
    # A refusal of an hour ago left its text; this run writes none.
    dev.write("/tmp/update.message", 'extramsg="Please upgrade to VOS 5.0 first."\n')
    an_hour_ago = time.time() - 3600
    os.utime(dev.host_path("/tmp/update.message"), (an_hour_ago, an_hour_ago))
    assert run_updater(dev).rc == 0
    rc, f, out = summary(dev)
    assert rc == 0, out
    assert f["State"] == "succeeded" and f["Stage"] == "R (finished)" and f["Record"] == "R:0:"
    assert "Exit status" not in f
    assert f["Message"] == ("Please upgrade to VOS 5.0 first. (written well before the record: "
                            "maybe an earlier run)")
    assert f["Next"] == "Reboot the device to install the new system."
    assert out.rstrip().endswith("Congratulations!! The update has been completed!! Do "
                                 "configupdate when next bootup.")
    rc, j = as_json(dev)
    assert rc == 0
    assert (j["state"], j["stage"], j["value"], j["exit_status"], j["message"]) == \
        ("succeeded", "R", 0, None, "Please upgrade to VOS 5.0 first.")
    assert j["message_older"] is True
    assert [re.sub(r"^\S+ \S+ ", "", line) for line in j["log"]] == [
        "Start of the update...", "Upgrade from version 7.1.42000 to version 7.1.42962",
        "Congratulations!! The update has been completed!! Do configupdate when next bootup."]


def test_verification_failure(make_device, updater_bin, status_bin):
    dev = device(make_device)
    prepare(dev, status_bin)
    put_package(dev, Package(), updater_bin)
    cksum_failing(dev, 5)
    assert run_updater(dev).rc == 21
    rc, f, out = summary(dev)
    assert rc == 1, out
    assert (f["State"], f["Stage"], f["Record"], f["Exit status"]) == \
        ("failed", "P (boot partition)", "P:-21:", "21")
    assert "failed verification five times" in f["Cause"]
    assert "failed to verify images, retry 4" in f["Next"]
    assert out.rstrip().endswith(FAILED_21)
    rc, j = as_json(dev, "--lines", "1")
    assert rc == 1
    assert {k: j[k] for k in ("state", "stage", "value", "exit_status", "message")} == \
        {"state": "failed", "stage": "P", "value": -21, "exit_status": 21, "message": None}
    assert j["cause"] == f["Cause"] and j["action"] == f["Next"]
    assert len(j["log"]) == 1 and j["log"][0].endswith(FAILED_21)


@pytest.mark.parametrize("build, version, want_rc, cause, message", [
    (42000, None, 10, "not newer", None),
    (7000, version_text(7000, major=6, minor=0, product="6.0"), 20, "too old",
     "Please upgrade to VOS 6.0-7321 first."),
], ids=["not-newer", "too-old"])
def test_refusal_in_stage_a(make_device, updater_bin, status_bin, build, version, want_rc, cause,
                            message):
    dev = installed(make_device, status_bin, build=build, version=version)
    put_package(dev, Package(buildnumber=42000), updater_bin)
    assert run_updater(dev).rc == want_rc
    rc, f, out = summary(dev)
    assert rc == 1
    assert (f["State"], f["Stage"], f["Exit status"]) == \
        ("failed", "A (checks and preparation)", str(want_rc))
    assert cause in f["Cause"]
    assert f.get("Message") == message
    rc, j = as_json(dev)
    assert (j["stage"], j["value"], j["exit_status"], j["message"]) == \
        ("A", -want_rc, want_rc, message)


def test_invalid_option_and_obsolete_archive_mount_both_leave_a_minus_21(
        make_device, updater_bin, status_bin):
    # The same record, two exit statuses: only the run that failed at the
    # boot partition mount writes its failure line to the update log.
    dev = installed(make_device, status_bin)
    put_package(dev, Package(), updater_bin)
    assert run_updater(dev, "-Z").rc == 255
    rc, j = as_json(dev)
    assert (rc, j["record"], j["exit_status"]) == (1, "A:-21:", 255)
    assert "invalid option" in j["cause"]
    dev.write("/var/log/veskupdate.log", f"2026/12/13 06:00:00\tStart of the update...\n"
                                         f"2026/12/13 06:00:01\t{FAILED_21}\n")
    rc, j = as_json(dev)
    assert (j["exit_status"], j["cause"].startswith("the boot partition could not be mounted")) == \
        (21, True)
    assert "invalid option" not in j["cause"]


# ---- records without a run, and no record -----------------------------------------------

@pytest.mark.parametrize("rec, step, advice", [
    ("A:10", "checks passed; the boot partition update starts", "not written yet"),
    ("P:40", "boot images backed up; installing the new images", "mix of old and new"),
    ("P:60", "new images installed; 5-second rest, then verifying them (up to 5 attempts)",
     "mix of old and new"),
    ("C:35", "decompressing the system archive onto the volume", "not staged"),
], ids=["A10", "P40", "P60", "C35"])
def test_stage_in_progress_without_a_run_is_interrupted(make_device, status_bin, rec, step, advice):
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", rec + ":      ")
    rc, f, out = summary(dev)
    assert rc == 1, out
    assert (f["State"], f["Record"], f["Step"]) == ("interrupted", rec + ":", step)
    assert advice in f["Next"]
    rc, j = as_json(dev)
    assert (rc, j["state"], j["step"], j["exit_status"]) == (1, "interrupted", step, None)


def test_no_record(make_device, status_bin):
    dev = installed(make_device, status_bin)
    rc, f, out = summary(dev)
    assert rc == 0, out
    assert f["State"] == "none no update has written a progress record (/tmp/update.progress)"
    assert "Stage" not in f
    assert f["Update log"] == "/var/log/veskupdate.log does not exist"
    rc, j = as_json(dev)
    assert (rc, j["state"], j["stage"], j["value"], j["record"], j["log"]) == \
        (0, "none", None, None, None, [])


@pytest.mark.parametrize("data, shown", [
    (b"", ""),
    (b"P:4", "P:4"),                      # cut before its second colon
    (b"X:10:      ", "X:10:"),
    (b"P:ab:      ", "P:ab:"),
    (b"P:99999999999:", "P:99999999999:"),  # beyond an int
    (b"\x1b[2J:1:", "?[2J:1:"),            # shown without its control character
], ids=["empty", "truncated", "letter", "value", "overflow", "escape"])
def test_corrupt_record(make_device, status_bin, data, shown):
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", data)
    rc, f, out = summary(dev)
    assert rc == 1, out
    assert f["State"] == "unknown"
    assert f["Cause"].startswith(f'the progress file does not start with a record ("{shown}')
    rc, j = as_json(dev)
    assert (rc, j["state"], j["stage"]) == (1, "unknown", None)


def test_record_over_a_longer_one_is_read_to_its_second_colon(make_device, status_bin):
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", record("C", 0, 14))   # "C:0:" over "P:100:"
    rc, j = as_json(dev)
    assert (j["state"], j["record"], j["value"]) == ("interrupted", "C:0:", 0)


def test_unreadable_files(make_device, status_bin):
    dev = installed(make_device, status_bin)
    # A directory and a FIFO where files belong: reported, never waited on.
    dev.mkdir("/tmp/update.progress")
    dev.mkdir("/tmp/update.message")
    r = dev.run("mkfifo /var/log/veskupdate.log && " + STATUS + " --json", timeout=10)
    j = json.loads(r.stdout_text)
    assert (r.rc, j["state"]) == (1, "unknown")
    assert j["errors"] == {"progress": "Is a directory", "message": "Is a directory",
                           "log": "Invalid argument"}
    rc, f, out = summary(dev)
    assert "cannot be read: Is a directory" in f["Cause"]
    assert f["Message"] == "/tmp/update.message cannot be read: Is a directory"

    # Files only root may read, asked by another user: the lock cannot be
    # asked about either, so a stage in progress is not called interrupted.
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", "P:40:      ", mode=0o644)
    dev.write("/tmp/update.message", 'extramsg="x"\n', mode=0o600)
    dev.write("/var/log/veskupdate.log", "2026/12/13 06:00:00\tStart of the update...\n", mode=0o600)
    dev.write(LOCK, "1\n", mode=0o600)
    r = dev.run(f"setpriv --reuid=65534 --regid=65534 --clear-groups {STATUS} --json")
    j = json.loads(r.stdout_text)
    assert (r.rc, j["state"], j["record"]) == (1, "unknown", "P:40:")
    assert j["errors"] == {"message": "Permission denied", "log": "Permission denied",
                           "run_lock": "Permission denied"}


def test_links(make_device, status_bin):
    # The updater replaces a link at the record's path and never reads
    # through it; the update log is appended through one and read so too.
    dev = installed(make_device, status_bin)
    dev.write("/root/record", "R:0:      ")
    dev.symlink("/root/record", "/tmp/update.progress")
    dev.write("/root/update.log", "2026/12/13 06:00:00\tStart of the update...\n")
    dev.symlink("/root/update.log", "/var/log/veskupdate.log")
    rc, j = as_json(dev)
    assert (rc, j["state"], j["errors"]) == (1, "unknown", {"progress": "Too many levels of "
                                                                        "symbolic links"})
    assert j["log"] == ["2026/12/13 06:00:00 Start of the update..."]


# ---- a run in progress ------------------------------------------------------------------

def test_run_in_progress_then_failed(make_device, updater_bin, status_bin):
    # The first verification waits until told to go on, then every one fails.
    dev = device(make_device)
    prepare(dev, status_bin)
    put_package(dev, Package(), updater_bin)
    wait = 'touch /tmp/.at-verify; while [ ! -e /tmp/.go ]; do sleep 0.02; done; echo "1 1 x"'
    dev.standin("/usr/bin/cksum", sequence=[devsim.Reply(script=wait)] +
                [devsim.Reply(stdout="1 1 x\n")] * 4 + [devsim.Reply(script=CKSUM_SCRIPT)])
    script = f"""
{locked(updater_bin, PROGRAM)} & u=$!
while [ ! -e /tmp/.at-verify ]; do sleep 0.02; done
{STATUS} > /tmp/s.txt; echo $? > /tmp/s.rc
{STATUS} --json > /tmp/s.json
touch /tmp/.go; wait $u; echo $? > /tmp/u.rc
{STATUS} --json > /tmp/after.json; echo $? > /tmp/after.rc
"""
    r = dev.run(script, cwd=START_DIR, env=fast_sleep_env(dev), timeout=60)
    assert r.rc == 0, r.stderr_text
    assert dev.read_text("/tmp/u.rc").strip() == "21"
    assert dev.read_text("/tmp/s.rc").strip() == "2"
    text = dev.read_text("/tmp/s.txt")
    assert re.search(r"^State:       running \(pid \d+\)$", text, re.M), text
    assert "Step:        new images installed; 5-second rest, then verifying them" in text
    assert "Progress:    40%" in text
    j = json.loads(dev.read("/tmp/s.json"))
    assert (j["state"], j["stage"], j["value"], j["exit_status"]) == ("running", "P", 60, None)
    assert isinstance(j["pid"], int) and j["pid"] > 0
    j = json.loads(dev.read("/tmp/after.json"))
    assert dev.read_text("/tmp/after.rc").strip() == "1"
    assert (j["state"], j["record"], j["exit_status"], j["pid"]) == ("failed", "P:-21:", 21, None)


def test_lock_held_before_the_first_record(make_device, status_bin):
    # The record left by the last run says nothing about this one yet.
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", "R:0:      ")
    r = dev.run(f"""
/usr/bin/python3 /root/lock_holder.py hold & h=$!
while [ ! -e /tmp/.locked ]; do sleep 0.01; done
{STATUS}; echo "rc=$?"
touch /tmp/.release; wait $h
{STATUS} --json | grep '"state"'
""")
    out = r.stdout_text
    assert re.search(r"^State:       running \(pid \d+\)$", out, re.M), out
    assert "Step:        checking the package; the record R:0: is from an earlier run" in out
    assert "rc=2" in out
    assert out.rstrip().endswith('"state":"succeeded",')
    # Asking never takes the lock nor creates the file.
    dev2 = installed(make_device, status_bin)
    assert status(dev2).rc == 0 and not dev2.exists(LOCK)


# ---- --follow ---------------------------------------------------------------------------

FOLLOW_LINE = re.compile(r"^\d\d:\d\d:\d\d (?:([APCRS]:-?\d+:) .*|no progress record yet)$")
RUN_ORDER = ["A:10:", "P:0:", "P:10:", "P:30:", "P:40:", "P:60:", "P:70:", "P:80:", "P:100:",
             "C:0:", "C:70:", "C:100:", "R:0:"]


def follow_run(dev, updater_bin, *args):
    """Runs update-status --follow --wait beside the updater without a
    terminal; (follow exit status, follow lines, updater exit status)."""
    script = f"""
{STATUS} --follow --wait=30 {' '.join(args)} > /tmp/f.out 2>&1 & f=$!
{locked(updater_bin, PROGRAM)}; echo $? > /tmp/u.rc
wait $f; echo $? > /tmp/f.rc
"""
    r = dev.run(script, cwd=START_DIR, env=fast_sleep_env(dev), timeout=60)
    assert r.rc == 0, r.stderr_text
    return (int(dev.read_text("/tmp/f.rc")), dev.read_text("/tmp/f.out").splitlines(),
            int(dev.read_text("/tmp/u.rc")))


def records_of(lines):
    recs = []
    for line in lines:
        m = FOLLOW_LINE.match(line)
        assert m, f"not a change line: {line!r}"
        recs.append(m.group(1))
    return recs


def test_follow_a_good_run(make_device, updater_bin, status_bin):
    dev = installed(make_device, status_bin)
    put_package(dev, Package(), updater_bin)
    # Each verification takes a moment, so that "P:60" is seen for sure.
    dev.standin("/usr/bin/cksum", delay=0.3, script=CKSUM_SCRIPT)
    rc, lines, urc = follow_run(dev, updater_bin)
    assert (urc, rc) == (0, 0), lines
    assert re.fullmatch(r"update running \(pid \d+\)", lines[0])
    assert lines[-1] == "update succeeded (R:0:)"
    recs = [r for r in records_of(lines[1:-1]) if r]
    # One line per change, in the order of the run (decompression's "C"
    # records in between).
    assert all(a != b for a, b in zip(recs, recs[1:])), lines
    known = [RUN_ORDER.index(r) for r in recs if r in RUN_ORDER]
    assert known == sorted(known), lines
    assert "P:60:" in recs and recs[-1] == "R:0:"
    assert any(line.endswith("P:60: boot partition: new images installed; 5-second rest, then "
                             "verifying them (up to 5 attempts)") for line in lines)


def test_follow_a_failing_run(make_device, updater_bin, status_bin):
    dev = device(make_device)
    prepare(dev, status_bin)
    put_package(dev, Package(), updater_bin)
    cksum_failing(dev, 5)
    rc, lines, urc = follow_run(dev, updater_bin)
    assert (urc, rc) == (21, 1), lines
    assert records_of(lines[1:-2])[-1] == "P:-21:"
    assert lines[-2].startswith("update failed with exit status 21 in stage P (boot partition): "
                                "the boot partition could not be mounted")
    assert lines[-1].startswith("next: Look for")


def test_follow_a_run_that_dies(make_device, updater_bin, status_bin):
    dev = device(make_device)
    prepare(dev, status_bin)
    put_package(dev, Package(), updater_bin)
    dev.standin("/usr/bin/cksum", delay=0.2, kill="updater")
    rc, lines, urc = follow_run(dev, updater_bin)
    assert urc != 0 and rc == 1, lines
    assert records_of(lines[1:-2])[-1] == "P:60:"
    assert lines[-2] == ("update interrupted: the run ended without a final record while at "
                         "P:60: (new images installed; 5-second rest, then verifying them (up to "
                         "5 attempts))")


def test_follow_without_a_run_reports_the_last_state(make_device, status_bin):
    dev = installed(make_device, status_bin)
    dev.write("/tmp/update.progress", "P:-16:      ")
    r = status(dev, "--follow")
    assert r.rc == 1
    assert "State:       failed" in r.stdout_text and "Exit status: 16" in r.stdout_text
    dev.write("/tmp/update.progress", "S:0:      ")
    r = status(dev, "--follow", "--wait=0")
    assert r.rc == 0 and "State:       succeeded" in r.stdout_text


def test_follow_on_a_terminal_draws_one_bar(tmp_path, status_bin):
    # Devices have no terminals: this runs on the host, on a tree of its own
    # (--root), with this test writing the records under the run lock the
    # way an update run does.
    for d in ("tmp", "run", "var/log"):
        (tmp_path / d).mkdir(parents=True)
    lock = os.open(tmp_path / "run/updater.lock", os.O_RDWR | os.O_CREAT, 0o644)
    fcntl.fcntl(lock, fcntl.F_OFD_SETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0, 0, 0))
    os.write(lock, b"4242\n")
    progress = os.open(tmp_path / "tmp/update.progress", os.O_RDWR | os.O_CREAT, 0o644)

    def write(rec):
        fcntl.flock(progress, fcntl.LOCK_EX)
        os.pwrite(progress, f"{rec}:      ".encode(), 0)
        fcntl.flock(progress, fcntl.LOCK_UN)

    # The updater makes the file empty before its first record.
    master, slave = pty.openpty()
    p = subprocess.Popen([status_bin, "--follow", "--root", str(tmp_path)], stdout=slave,
                         stderr=subprocess.STDOUT, close_fds=True)
    os.close(slave)
    out = os.read(master, 4096)   # the first bar: it is watching
    for rec in ("A:10", "P:10", "P:40", "P:60", "C:35", "C:100", "R:0"):
        time.sleep(0.15)
        write(rec)
    time.sleep(0.15)
    os.close(lock)   # the run ends
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:   # the other side closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    assert p.wait(timeout=10) == 0, out
    text = out.decode().replace("\r\n", "\n")
    # Redrawn in place: carriage returns, one line feed before the outcome.
    drawn, outcome = text.split("\n", 1)
    assert outcome == "update succeeded (R:0:)\n"
    bars = [b.rstrip() for b in drawn.split("\r") if b]
    # Cut to the terminal's width (80 when it tells none).
    assert bars == [line[:79].rstrip() for line in [
        "[" + "." * 30 + "]   0%  no progress record yet",
        "[###...........................]  10%  A:10: checks and preparation: checks passed; "
        "the boot partition update starts",
        "[####..........................]  15%  P:10: boot partition: boot partition mounted; "
        "preparing the boot image plan",
        "[#########.....................]  30%  P:40: boot partition: boot images backed up; "
        "installing the new images",
        "[############..................]  40%  P:60: boot partition: new images installed; "
        "5-second rest, then verifying them (up to 5 attempts)",
        "[#####################.........]  72%  C:35: staging: decompressing the system archive "
        "onto the volume",
        "[############################..]  95%  C:100: staging: staging finished; post-actions",
        "[##############################] 100%  R:0: finished: the update succeeded",
    ]]


# ---- --root -----------------------------------------------------------------------------

def test_root_reads_a_copied_tree(make_device, updater_bin, status_bin):
    dev = device(make_device)
    prepare(dev, status_bin)
    put_package(dev, Package(), updater_bin)
    cksum_failing(dev, 5)
    assert run_updater(dev).rc == 21
    # The bundle as support copies it off the device, lock file included; the
    # device then moves on.
    r = dev.run(f"""
mkdir -p /root/bundle/tmp /root/bundle/var/log /root/bundle/run
cp /tmp/update.progress /tmp/update.message /root/bundle/tmp/ 2>/dev/null
cp /var/log/veskupdate.log /root/bundle/var/log/
echo 4242 > /root/bundle/run/updater.lock
printf 'R:0:      ' > /tmp/update.progress
{STATUS} --root /root/bundle/ --json > /tmp/bundle.json
{STATUS} --root /root/bundle > /tmp/bundle.txt
{STATUS} --json > /tmp/own.json
""")
    assert r.rc == 0, r.stderr_text
    j = json.loads(dev.read("/tmp/bundle.json"))
    assert (j["root"], j["state"], j["exit_status"]) == ("/root/bundle", "failed", 21)
    assert j["log"][-1].endswith(FAILED_21)
    assert dev.read_text("/tmp/bundle.txt").startswith("Root:        /root/bundle\nState:       failed")
    assert json.loads(dev.read("/tmp/own.json"))["state"] == "succeeded"
    r = status(dev, "--root", "/root/nothing")
    assert r.rc == 64 and "is not a directory" in r.stderr_text


# ---- usage, manual pages, install -------------------------------------------------------

@pytest.mark.parametrize("args", [["--bogus"], ["word"], ["--follow", "--json"], ["--wait"],
                                  ["--lines", "x"]])
def test_bad_usage(make_device, status_bin, args):
    dev = installed(make_device, status_bin)
    r = status(dev, *args)
    assert r.rc == 64 and r.stdout_text == "" and r.stderr_text


# Every exit status an operator may meet, in the man pages and the guide.
STATUSES = [0, 255, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 15, 16, 19, 20, 21, 26, 56, 57, 58, 61,
            62, 63]


@pytest.mark.parametrize("page", ["updater.8", "update-status.8"])
def test_man_page_renders_without_warnings(page):
    path = os.path.join(REPO, "docs", "man", page)
    for device in ([], ["-Tutf8"]):   # the default (PostScript) and a terminal
        r = subprocess.run(["groff", "-man", "-ww", *device, path], capture_output=True,
                           text=True, errors="replace")
        assert r.returncode == 0 and r.stderr == "", r.stderr
    text = re.sub(r".\x08", "", r.stdout)
    if page == "updater.8":
        for opt in "abdfghiklprsvx":
            assert re.search(rf"^\s+-{opt}\b", text, re.M), f"-{opt} not described"
        for st in STATUSES:
            assert re.search(rf"^\s+(\d+, )*{st}\b", text, re.M), f"exit status {st} not described"
        for hazard in ("Start of the update...", "A:-21", "updater status"):
            # Words broken across lines are joined again.
            flat = " ".join(re.sub(r"\u2010\n\s*", "", text).replace("\u2212", "-").split())
            assert hazard in flat


def test_operating_guide_has_every_exit_status():
    with open(os.path.join(REPO, "docs", "OPERATING.md")) as f:
        guide = f.read()
    rows = {m.group(1) for m in re.finditer(r"^\| (\d+)[ |]", guide, re.M)}
    assert {str(s) for s in STATUSES} <= rows


def test_make_install_into_destdir(tmp_path, status_bin, updater_bin):
    dest = tmp_path / "dest"
    r = subprocess.run(["make", "-s", "-C", REPO, "install", f"BUILD={BUILD}", f"DESTDIR={dest}",
                        "PREFIX=/opt/vos"], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    got = sorted(str(p.relative_to(dest)) for p in dest.rglob("*") if p.is_file())
    assert got == ["opt/vos/sbin/update-status", "opt/vos/sbin/updater",
                   "opt/vos/share/man/man8/update-status.8", "opt/vos/share/man/man8/updater.8"]
    assert os.access(dest / "opt/vos/sbin/update-status", os.X_OK)
    r = subprocess.run(["make", "-s", "-n", "-C", REPO, "install", f"BUILD={BUILD}"],
                       capture_output=True, text=True)
    assert '--prefix "/usr/local"' in r.stdout, r.stdout
