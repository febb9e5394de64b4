"""The simulator's command line (tools/devsim.sh): a malformed option is one
line saying what is wrong and exit status 2, never a traceback."""
import argparse
import os
import subprocess

import pytest

from devsim.__main__ import main, parser

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "..", "tools", "devsim.sh")


def cli(args):
    try:
        return main(args)
    except SystemExit as e:   # argparse's own errors
        return e.code


@pytest.mark.parametrize("args, says", [
    (["--volume", "/volume1=abc"], "--volume /volume1=abc: 'abc' is not a size in KiB"),
    (["--volume", "/volume1=free:"], "'' is not a size in KiB"),
    (["--volume", "/volume1=64:xfs"], "unknown filesystem type 'xfs' (one of ext2, ext3, ext4)"),
    (["--volume", "/volume1=64:ext4:/nonexistent"], "'/nonexistent' is not a directory"),
    (["--volume", "/data=64"], "'/data' is not a path /volume..."),
    (["--file", "/x=/nonexistent"], "--file /x=/nonexistent: cannot read /nonexistent: No such"),
    (["--file", "x=/etc/hostname"], "'x' is not an absolute path"),
    (["--file", "/x"], "--file /x: expected DEVPATH=HOSTFILE"),
    (["--boot", "x=ext2:100"], "--boot x=ext2:100: 'x' is not a partition number"),
    (["--boot", "2=ext2"], "expected FS:KIB[:DIR]"),
    (["--boot", "2=ext9:100"], "unknown filesystem type 'ext9' (one of ext2, ext3, ext4, vfat, raw)"),
    (["--boot", "2=ext2:-5"], "'-5' is not a size in KiB"),
    (["--blockdev", "sda1=ext4:100"], "'sda1' is not a path below /dev/"),
    (["--kernel", "foo"], "--kernel foo: expected NAME=VALUE"),
    (["--kernel", "../../sysrq=1"], "is not a name below /proc/sys/kernel"),
    (["--json", "/nonexistent"], "--json /nonexistent: No such file or directory"),
    (["--name", "a/b"], "--name a/b: letters, digits"),
    (["--timeout", "0"], "--timeout 0: give a positive number of seconds"),
    (["--timeout", "soon"], "argument --timeout: invalid float value: 'soon'"),
    (["--share", "/nonexistent"], "--share /nonexistent: not a directory"),
    ([], "give a command after --"),
])
def test_malformed_options(capsys, args, says):
    rc = cli(["run", *args] + (["--", "/bin/true"] if args else []))
    err = capsys.readouterr().err
    assert rc == 2
    assert says in err
    assert len(err.splitlines()) == 1, err


def test_bad_json_content(tmp_path, capsys):
    for text, says in [("{", "not JSON"), ("[]", "expected an object"),
                       ('{"boot": {"2": {"fs": "ext9", "size_kib": 1}}}', "unknown filesystem")]:
        path = tmp_path / "desc.json"
        path.write_text(text)
        assert cli(["run", "--json", str(path), "--", "/bin/true"]) == 2
        err = capsys.readouterr().err
        assert says in err and len(err.splitlines()) == 1, err


def test_the_launcher_and_its_help():
    # Through the launcher as a user runs it: one line, exit 2, no traceback.
    p = subprocess.run([LAUNCHER, "run", "--volume", "/volume1=abc", "--", "/bin/true"],
                       capture_output=True, text=True)
    assert p.returncode == 2
    assert p.stderr == ("devsim run: --volume /volume1=abc: 'abc' is not a size in KiB "
                        "(a positive whole number)\n")
    h = subprocess.run([LAUNCHER, "run", "--help"], capture_output=True, text=True)
    assert h.returncode == 0
    # every option of "run" is described
    sub = next(a for a in parser()._actions if isinstance(a, argparse._SubParsersAction))
    for action in sub.choices["run"]._actions:
        assert action.help, action.option_strings or action.dest
        for opt in action.option_strings:
            assert opt in h.stdout
    assert "--json FILE holds" in h.stdout


def test_well_formed_options_reach_the_device(devsim_session, tmp_path):
    (tmp_path / "boot").mkdir()
    (tmp_path / "boot" / "zImage").write_text("kernel\n")
    (tmp_path / "vol").mkdir()
    (tmp_path / "vol" / "data").write_text("on the volume\n")
    (tmp_path / "hosts").write_text("127.0.0.1 x\n")
    script = ("mkdir /tmp/b && mount -t ext2 /dev/veskboot2 /tmp/b && cat /tmp/b/zImage; "
              "cat /volume1/data /etc/hosts /proc/sys/kernel/vesk_serial; "
              "df -k /volume1 | awk 'NR==2 {print $4}'; exit 3")
    p = subprocess.run([LAUNCHER, "run", "--boot", f"2=ext2:8192:{tmp_path}/boot",
                        "--volume", f"/volume1=free:4096:ext3:{tmp_path}/vol",
                        "--file", f"/etc/hosts={tmp_path}/hosts", "--kernel", "vesk_serial=X1",
                        "--", "/bin/sh", "-c", script], capture_output=True, text=True)
    assert p.returncode == 3, p.stderr
    assert p.stdout == "kernel\non the volume\n127.0.0.1 x\nX1\n4096\n"
