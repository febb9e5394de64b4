"""Stand-ins for OS programs: they record every call and answer as scripted."""
import subprocess

import pytest

from devsim import Reply


def test_scripted_output_status_and_recorded_calls(make_device):
    dev = make_device()
    sfdisk = dev.standin("/sbin/sfdisk", stdout="/dev/sda1 : start=2048, size=4980480, type=fd\n",
                         stderr="warning\n", rc=3)
    r = dev.run("/sbin/sfdisk -d /dev/sda; echo rc=$?; FOO=bar sfdisk -l", env={"LANG": "C.UTF-8"})
    assert r.stdout_text == ("/dev/sda1 : start=2048, size=4980480, type=fd\nrc=3\n"
                             "/dev/sda1 : start=2048, size=4980480, type=fd\n")
    assert r.stderr_text == "warning\nwarning\n"
    calls = sfdisk.calls
    assert [c.args for c in calls] == [["-d", "/dev/sda"], ["-l"]]
    assert calls[0].argv[0] == "/sbin/sfdisk"
    assert calls[0].env["LANG"] == "C.UTF-8" and "FOO" not in calls[0].env
    assert calls[1].env["FOO"] == "bar"
    assert [c.index for c in calls] == [0, 1]
    assert dev.calls("/usr/sbin/sfdisk") == calls


def test_sequence_match_files_delay_and_stdin(make_device):
    dev = make_device()
    tool = dev.standin("/usr/bin/veskpkg", sequence=[
        Reply(stdout="first\n"),
        Reply(stdout="second\n", rc=1, writes={"/tmp/pkg.out": b"\x00\x01"}),
        Reply(stdout="last\n", delay=0.2),
    ], match=[(r"^--version$", Reply(stdout="9.9\n"))], record_stdin=True)
    r = dev.run("""
        for i in 1 2 3 4; do echo in$i | veskpkg list; echo " rc=$?"; done
        veskpkg --version
        od -An -tx1 /tmp/pkg.out
    """)
    assert r.stdout_text == ("first\n rc=0\nsecond\n rc=1\nlast\n rc=0\nlast\n rc=0\n9.9\n"
                             " 00 01\n")
    assert [c.stdin for c in tool.calls] == [b"in1\n", b"in2\n", b"in3\n", b"in4\n", b""]
    assert r.duration > 0.4


def test_script_and_passthrough_to_the_real_program(make_device):
    dev = make_device()
    dev.standin("/bin/cp", real=True)
    dev.standin("/usr/bin/xz", script='echo "xz got $# args: $*"; exit 4')
    r = dev.run("echo data > /tmp/a; cp /tmp/a /tmp/b; cat /tmp/b; xz -d -c f.xz; echo $?")
    assert r.stdout_text == "data\nxz got 3 args: -d -c f.xz\n4\n"
    assert dev.calls("/usr/bin/cp")[0].args == ["/tmp/a", "/tmp/b"]


def test_a_standin_replaces_a_link_not_the_program_behind_it(make_device):
    dev = make_device()
    dev.standin("/usr/bin/awk", stdout="stand-in\n")      # a link to mawk on this host
    r = dev.run("awk; mawk 'BEGIN { print \"real\" }'; test -L /usr/bin/awk || echo file")
    assert r.stdout_text == "stand-in\nreal\nfile\n"


def test_kill_a_named_process_at_a_named_point(make_device):
    dev = make_device()
    dev.standin("/bin/sync", match=[("^-f", Reply(kill="victim"))])
    dev.write("/usr/bin/victim", "#!/bin/sh\nsync\necho between\nsync -f /\necho never\n", 0o755)
    r = dev.run("victim; echo status=$?")
    assert r.stdout_text == "between\nstatus=137\n"
    assert [c.args for c in dev.calls("/bin/sync")] == [[], ["-f", "/"]]


def test_calls_accumulate_across_runs_until_cleared(make_device):
    dev = make_device()
    s = dev.standin("/sbin/sfdisk")
    dev.run("sfdisk a")
    dev.run("sfdisk b")
    assert [c.args for c in s.calls] == [["a"], ["b"]]
    s.clear()
    dev.run("sfdisk c")
    assert [c.args for c in s.calls] == [["c"]]
    assert [c.index for c in s.calls] == [0]
    s.script(rc=5)
    assert dev.run("sfdisk d").rc == 5


@pytest.mark.parametrize("content", [b"", b"hello\n", bytes(range(256)) * 300],
                         ids=["empty", "text", "binary"])
def test_cksum_o3_matches_gnu_cksum(make_device, content):
    dev = make_device(files={"/tmp/zImage": content})
    want = subprocess.run(["/usr/bin/cksum"], input=content, capture_output=True).stdout
    crc, size = want.split()
    r = dev.run("cd /tmp && /usr/bin/cksum -o 3 zImage && cksum -o 3 < zImage && cksum zImage")
    assert r.rc == 0, r.stderr_text
    assert r.stdout_text.splitlines() == [f"{crc.decode()} {size.decode()} zImage",
                                          f"{crc.decode()} {size.decode()}",
                                          f"{crc.decode()} {size.decode()} zImage"]
    assert [c.args for c in dev.calls("/usr/bin/cksum")] == [["-o", "3", "zImage"],
                                                             ["-o", "3"], ["zImage"]]


def test_cksum_other_algorithms_are_refused(make_device):
    dev = make_device()
    r = dev.run("cksum -o 1 /etc/hostname")
    assert (r.rc, r.stderr_text) == (1, "cksum: -o 1: not supported\n")
