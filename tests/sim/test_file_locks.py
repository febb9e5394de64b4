"""The library's file locks in a device: the lock files under /run, waiting
for a lock another process holds, hold counts, partly failed requests and
forked children. The driver program file_prog takes the locks; its steps and
output lines are described at the top of tests/sim/helpers/file_prog.cpp."""
import os
import re
import shlex
import stat

import pytest

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "file_prog"

LOCK_DIR = "/run/vesksdk/lock"

# Every kind's lock file, in the table's order.
LOCK_FILES = [
    "lock_veskinfo", "lock_pw", "lock_gr", "lock_rc", "lock_host", "lock_smb", "lock_exports",
    "lock_nw", "lock_apple", "lock_snmp", "lock_win", "lock_tapebkp", "lock_connect",
    "lock_usbidmap", "lock_duseruid", "lock_dusergid", "lock_fstab", "lock_hotswap", "lock_space",
    "lock_ttys1", "lock_srvmgr", "lock_veskmount", "lock_lunbkptask", "lock_lunbkp_env",
    "lock_pkg", "lock_ftp_currlog", "lock_sshd_refernce", "lock_sftp_currlog",
]

OK = "[0x0000 (null)]"
LOCK_BUSY = "[0x0400 file_lock]"
NO_LOCK_FILE = "[0x0900 file_lock_check_dir]"

# A failure without a retry: well below the 50 ms pause between attempts.
AT_ONCE_MS = 45

_SLOT = re.compile(r" err=\[0x([0-9A-F]{4}) (\S+):(-?\d+)\]")
_MS = re.compile(r" ms=(\d+)$")


class Transcript:
    """One file_prog's output. `lines` keeps each line with the error slot
    as "[0xCODE module]" (the source line is the implementation's own) and
    without the timing; `ms` lists (step, milliseconds) of the lock steps."""

    def __init__(self, text):
        self.lines, self.ms = [], []
        for line in text.splitlines():
            m = _MS.search(line)
            if m:
                line = line[:m.start()]
                self.ms.append((line.split(" rc=")[0], int(m.group(1))))
            s = _SLOT.search(line)
            if s:
                code, module, src = s.groups()
                assert (int(src) > 0) == (module != "(null)"), line
                line = f"{line[:s.start()]} err=[0x{code} {module}]{line[s.end():]}"
            self.lines.append(line)

    def ms_of(self, step):
        found = [ms for s, ms in self.ms if s == step]
        assert len(found) == 1, (step, self.ms)
        return found[0]


@pytest.fixture
def dev(make_device):
    d = make_device()
    d.mkdir(LOCK_DIR)
    return d


def run_procs(dev, probe, *procs, pre=""):
    """Starts one file_prog per list of steps, all at once (they meet through
    the mark and await steps), after the shell text `pre`; returns the run
    and each program's Transcript."""
    script = [pre]
    for i, steps in enumerate(procs):
        script.append(f"{shlex.join([probe, *steps])} >/tmp/p{i}.out 2>&1 & p{i}=$!")
    script += [f'wait $p{i} || echo "p{i} exit $?"' for i in range(len(procs))]
    r = dev.run("\n".join(script), timeout=30)
    assert (r.rc, r.stdout_text, r.stderr_text) == (0, "", ""), r.describe()
    return r, [Transcript(dev.read_text(f"/tmp/p{i}.out")) for i in range(len(procs))]


@pytest.mark.parametrize("pre,left", [
    pytest.param("", None, id="no-vesksdk"),
    pytest.param("mkdir -p /run/vesksdk", [], id="no-lock-dir"),
    pytest.param("mkdir -p /run/vesksdk && echo x > /run/vesksdk/lock", ["lock"], id="file-there"),
])
def test_missing_lock_directory_fails_every_call_and_is_not_created(make_device, probe, pre, left):
    dev = make_device()
    r, (t,) = run_procs(dev, probe, ["lock", "0x105", "0", "lock", "0x102", "5", "table",
                                     "unlock", "0x100"], pre=pre)
    assert t.lines == [
        f"lock 0x105 0 rc=-1 err={NO_LOCK_FILE}",
        f"lock 0x102 5 rc=-1 err={NO_LOCK_FILE}",   # no retry: waiting cannot help
        "table",
        f"unlock 0x100 rc=0 err={OK}",
    ]
    assert all(ms < AT_ONCE_MS for _, ms in t.ms), t.ms
    if left is None:
        assert not dev.exists("/run/vesksdk")
    else:
        assert dev.listdir("/run/vesksdk") == left
    if left:
        assert dev.read(LOCK_DIR) == b"x\n"
    assert r.logs == []


def test_lock_files_are_created_read_only_and_existing_ones_kept(dev, probe):
    dev.write(f"{LOCK_DIR}/lock_pw", "kept", 0o600)
    # umask 777: only an explicit chmod makes the new files readable at all
    r, (t,) = run_procs(dev, probe, ["lock", "0x105", "0", "table"], pre="umask 777")
    assert t.lines == [f"lock 0x105 0 rc=0 err={OK}", "table lock_host:1:5"]
    assert dev.listdir(LOCK_DIR) == sorted(LOCK_FILES)
    for name in LOCK_FILES:
        st = os.lstat(dev.host_path(f"{LOCK_DIR}/{name}"))
        want = (0o600, 4) if name == "lock_pw" else (0o444, 0)
        got = (stat.S_ISREG(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size)
        assert got == (True, *want), name
    assert dev.read(f"{LOCK_DIR}/lock_pw") == b"kept"
    assert r.logs == []


@pytest.mark.parametrize("plant", [
    pytest.param(f"mkfifo {LOCK_DIR}/lock_pw", id="fifo"),
    pytest.param(f"ln -s /etc/victim {LOCK_DIR}/lock_pw", id="link-to-a-file"),
    pytest.param(f"ln -s /etc/planted {LOCK_DIR}/lock_pw", id="dangling-link"),
])
def test_lock_file_that_is_not_a_regular_file_is_refused_not_followed(dev, probe, plant):
    dev.write("/etc/victim", "victim", 0o600)
    r, (t,) = run_procs(dev, probe, ["lock", "0x105", "0", "table"], pre=plant)
    assert t.lines == [f"lock 0x105 0 rc=-1 err={NO_LOCK_FILE}", "table"]
    assert dev.read("/etc/victim") == b"victim"
    assert os.stat(dev.host_path("/etc/victim")).st_mode & 0o777 == 0o600
    assert not dev.exists("/etc/planted")
    assert [x.message.split(" ", 1)[1] for x in r.logs] == [f"{LOCK_DIR}/lock_pw is not a regular file"]


def test_failed_chmod_of_a_new_lock_file_is_logged_and_ignored(dev, probe):
    r, (t,) = run_procs(dev, probe, ["fail", "fchmod", "lock", "0x105", "0", "lock", "0x806", "0",
                                     "table"])
    assert t.lines == ["failing fchmod", f"lock 0x105 0 rc=0 err={OK}",
                       f"lock 0x806 0 rc=0 err={OK}", "table lock_veskinfo:1:6 lock_host:1:5"]
    # one line per file made; the second call finds them all
    assert [(x.priority, re.sub(r":\d+ ", ":N ", x.message)) for x in r.logs] == \
        [(3, "file_lock_check_dir:N fchmod failed, Operation not permitted")] * len(LOCK_FILES)
    assert dev.listdir(LOCK_DIR) == sorted(LOCK_FILES)


@pytest.mark.parametrize("held,req,rc", [
    pytest.param("0x102", "0x105", -1, id="sh-nb-vs-ex"),      # the HA code's request
    pytest.param("0x102", "0x106", -1, id="ex-nb-vs-ex"),
    pytest.param("0x101", "0x106", -1, id="ex-nb-vs-sh"),
    pytest.param("0x101", "0x105", 0, id="sh-nb-vs-sh"),
    pytest.param("0x102", "0x806", 0, id="other-kind"),
])
def test_non_blocking_request_against_another_process(dev, probe, held, req, rc):
    r, (holder, t) = run_procs(
        dev, probe,
        ["lock", held, "0", "mark", "/tmp/held", "await", "/tmp/done", "unlock", "0x100"],
        ["await", "/tmp/held", "lock", req, "0", "table", "mark", "/tmp/done"])
    assert holder.lines[0] == f"lock {held} 0 rc=0 err={OK}"
    if rc:
        assert t.lines[1:3] == [f"lock {req} 0 rc=-1 err={LOCK_BUSY}", "table"]
    else:
        kind = "lock_veskinfo" if req == "0x806" else "lock_host"
        assert t.lines[1:3] == [f"lock {req} 0 rc=0 err={OK}",
                                f"table {kind}:1:{int(req, 0) & 0xF}"]
    assert t.ms_of(f"lock {req} 0") < AT_ONCE_MS
    assert r.logs == []


def test_time_out_of_one_second_gives_up_after_twenty_one_pauses(dev, probe):
    _, (_, t) = run_procs(
        dev, probe,
        ["lock", "0x102", "0", "mark", "/tmp/held", "await", "/tmp/done", "unlock", "0x100"],
        ["await", "/tmp/held", "lock", "0x105", "1", "table", "mark", "/tmp/done"])
    assert t.lines[1:3] == [f"lock 0x105 1 rc=-1 err={LOCK_BUSY}", "table"]
    # 21 pauses of 50 ms, and some slack for a busy machine
    assert 1045 <= t.ms_of("lock 0x105 1") < 1600


@pytest.mark.parametrize("seconds", [pytest.param("-1", id="forever"),
                                     pytest.param("1", id="in-time")])
def test_waiting_request_gets_the_lock_once_released(dev, probe, seconds):
    # The holder marks /tmp/releasing before it unlocks, so the waiter can
    # only find it missing if it got the lock while the holder still had it.
    _, (holder, t) = run_procs(
        dev, probe,
        ["lock", "0x102", "0", "mark", "/tmp/held", "sleep", "300", "mark", "/tmp/releasing",
         "unlock", "0x100"],
        ["await", "/tmp/held", "lock", "0x105", seconds, "exists", "/tmp/releasing", "table"])
    assert holder.lines[-1] == f"unlock 0x100 rc=0 err={OK}"
    assert t.lines[1:] == [f"lock 0x105 {seconds} rc=0 err={OK}", "exists /tmp/releasing yes",
                           "table lock_host:1:5"]
    assert 200 <= t.ms_of(f"lock 0x105 {seconds}") < 900


def test_hold_counts_and_shared_non_blocking_hold_refused_exclusively(dev, probe):
    # The other process checks that the lock stays taken until the last
    # unlock, and only then is free.
    _, (t, other) = run_procs(
        dev, probe,
        ["lock", "0x105", "0", "lock", "0x105", "0", "table",
         "lock", "0x106", "0", "lock", "0x106", "5", "table",
         "lock", "0x101", "0", "lock", "0x102", "0", "table",
         "unlock", "0x100", "unlock", "0x100", "unlock", "0x100", "table",
         "mark", "/tmp/one", "await", "/tmp/checked-one",
         "unlock", "0x100", "table", "unlock", "0x100",
         "mark", "/tmp/none"],
        ["await", "/tmp/one", "lock", "0x106", "0", "mark", "/tmp/checked-one",
         "await", "/tmp/none", "lock", "0x106", "0"])
    assert t.lines == [
        f"lock 0x105 0 rc=0 err={OK}",
        f"lock 0x105 0 rc=0 err={OK}",
        "table lock_host:2:5",
        f"lock 0x106 0 rc=-1 err={LOCK_BUSY}",
        f"lock 0x106 5 rc=-1 err={LOCK_BUSY}",
        "table lock_host:2:5",                       # the refused requests add no hold
        f"lock 0x101 0 rc=0 err={OK}",               # any other operation only counts
        f"lock 0x102 0 rc=0 err={OK}",
        "table lock_host:4:5",
        f"unlock 0x100 rc=0 err={OK}",
        f"unlock 0x100 rc=0 err={OK}",
        f"unlock 0x100 rc=0 err={OK}",
        "table lock_host:1:5",
        "marked /tmp/one",
        "awaited /tmp/checked-one",
        f"unlock 0x100 rc=0 err={OK}",
        "table",
        f"unlock 0x100 rc=0 err={OK}",               # not held: nothing to do
        "marked /tmp/none",
    ]
    assert t.ms_of("lock 0x106 5") < AT_ONCE_MS      # refused, not retried
    assert other.lines == ["awaited /tmp/one", f"lock 0x106 0 rc=-1 err={LOCK_BUSY}",
                           "marked /tmp/checked-one", "awaited /tmp/none",
                           f"lock 0x106 0 rc=0 err={OK}"]


# veskinfo, pw, gr, rc, host and smb: host stands fifth in the table, smb after it.
MULTI = "0x9f6"


@pytest.mark.parametrize("holder_steps,steps,free,still_held", [
    # host busy in the other process: veskinfo, gr and rc were taken first
    pytest.param(["lock", "0x102", "0"], ["lock", "0x11", "0", "lock", MULTI, "0"],
                 "0x8e6", "lock_pw:1:1", id="busy-kind"),
    # pw held shared non-blocking: refused after veskinfo was taken
    pytest.param([], ["lock", "0x15", "0", "lock", "0x816", "0"],
                 "0x806", "lock_pw:1:5", id="refused-kind"),
])
def test_partly_failed_request_leaves_nothing_held(dev, probe, holder_steps, steps, free,
                                                     still_held):
    _, (t, holder) = run_procs(
        dev, probe,
        ["await", "/tmp/held", *steps, "table", "mark", "/tmp/tried", "await", "/tmp/checked"],
        [*holder_steps, "mark", "/tmp/held", "await", "/tmp/tried",
         "lock", free, "0", "lock", "0x16", "0", "mark", "/tmp/checked"])
    req = steps[-2]
    assert t.lines[1:] == [f"{' '.join(steps[:3])} rc=0 err={OK}",
                           f"lock {req} 0 rc=-1 err={LOCK_BUSY}", f"table {still_held}",
                           "marked /tmp/tried", "awaited /tmp/checked"]
    assert t.ms_of(f"lock {req} 0") < AT_ONCE_MS
    # the kinds taken on the way are free again for another process; pw is
    # still this process's
    assert holder.lines[-3:-1] == [f"lock {free} 0 rc=0 err={OK}",
                                   f"lock 0x16 0 rc=-1 err={LOCK_BUSY}"]


def test_forked_child_starts_with_an_empty_table_and_parent_keeps_its_lock(dev, probe):
    _, (parent, other) = run_procs(
        dev, probe,
        ["lock", "0x102", "0", "fork", "0x106", "fork", "0x806", "table",
         "mark", "/tmp/forked", "await", "/tmp/checked", "unlock", "0x100"],
        ["await", "/tmp/forked", "lock", "0x106", "0", "lock", "0x806", "0",
         "mark", "/tmp/checked"])
    assert parent.lines == [
        f"lock 0x102 0 rc=0 err={OK}",
        "child table",
        f"child lock 0x106 0 rc=-1 err={LOCK_BUSY}",   # the parent's lock is not the child's
        "forked status=0",
        "child table",
        f"child lock 0x806 0 rc=0 err={OK}",
        "forked status=0",
        "table lock_host:1:2",
        "marked /tmp/forked",
        "awaited /tmp/checked",
        f"unlock 0x100 rc=0 err={OK}",
    ]
    # the children closed their copies of the parent's lock file; the lock
    # is still the parent's, and the child's own went with it
    assert other.lines[1:3] == [f"lock 0x106 0 rc=-1 err={LOCK_BUSY}",
                                f"lock 0x806 0 rc=0 err={OK}"]
