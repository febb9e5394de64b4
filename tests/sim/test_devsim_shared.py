"""The source tree and the build directory are seen by every device at their
host paths, read-only, wherever they live: also below the directories a
device shows empty (/tmp, /root, /var/tmp), also with a blank in the path."""
import os
import shutil
import subprocess

import pytest

import devsim
from support import scratch_dir

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.realpath(os.path.join(HERE, "..", ".."))
LAUNCHER = os.path.join(REPO, "tools", "devsim.sh")


@pytest.fixture(params=["/tmp", "/root", "/var/tmp"])
def hidden_build(request, updater_bin):
    """A copy of the build's updater in a directory with a blank in its name,
    below a directory that devices hide, beside a host file no device may
    see."""
    with scratch_dir(request.param, prefix="devsim shared ") as top:
        build = os.path.join(top, "build dir")
        os.mkdir(build)
        shutil.copy2(updater_bin, os.path.join(build, "updater"))
        with open(os.path.join(build, "probe"), "w") as f:
            f.write('#!/bin/sh\necho "probe in $(dirname "$0")"\n')
        os.chmod(os.path.join(build, "probe"), 0o755)
        with open(os.path.join(top, "secret"), "w") as f:
            f.write("host only\n")
        yield build


def test_a_build_directory_below_a_hidden_path(hidden_build):
    parent = os.path.dirname(hidden_build)
    with devsim.Session(share=[hidden_build]) as s:
        dev = s.device()
        r = dev.run(["/bin/sh", "-c", '''
            "$1/probe"
            "$1/updater" --no-such-option >/dev/null 2>&1; echo "updater rc=$?"
            touch "$1/new" 2>&1 | grep -o "Read-only file system"
            ls -A "$2"
            test -e "$2/secret" || echo "no secret"
        ''', "-", hidden_build, parent])
        assert r.rc == 0, r.stderr_text
        lines = r.stdout_text.splitlines()
        assert lines[0] == f"probe in {hidden_build}"
        assert lines[1] not in ("updater rc=126", "updater rc=127"), r.stdout_text
        assert lines[2:] == ["Read-only file system", "build dir", "no secret"]
        # The mount points were the run's only: the device's own tree and the
        # host's directory are as they were.
        hidden = os.path.dirname(parent)
        assert os.path.basename(parent) not in dev.listdir(hidden)
        assert sorted(os.listdir(parent)) == ["build dir", "secret"]
        assert not os.path.exists(os.path.join(hidden_build, "new"))


def test_the_build_directory_of_the_environment_and_the_source_tree(hidden_build):
    """As the tests and the demo run it: $VESK_BUILD_DIR names the build, the
    launcher runs from the source tree."""
    env = dict(os.environ, VESK_BUILD_DIR=hidden_build)
    p = subprocess.run([LAUNCHER, "run", "--no-boot", "--", "/bin/sh", "-c",
                        f'"$0/probe" && test -x "$1" && echo source', hidden_build, LAUNCHER],
                       env=env, capture_output=True, text=True, timeout=120)
    assert (p.returncode, p.stdout) == (0, f"probe in {hidden_build}\nsource\n"), p.stderr


def test_a_symlink_of_the_device_on_the_way_is_not_followed():
    """A device that keeps its own symlink where a shared path passes sees
    its link, and nothing is made where the link points."""
    with scratch_dir("/var/tmp", prefix="devsim-link-") as top:
        build = os.path.join(top, "build")
        os.mkdir(build)
        assert not os.path.lexists("/etc/build")
        with devsim.Session(share=[build]) as s:
            dev = s.device()
            dev.symlink("/etc", top)
            r = dev.run(f'test -e "{build}" && echo shown; readlink "{top}"; '
                        f'test -e "/etc/build" || echo "no /etc/build"')
            assert r.stdout_text == "/etc\nno /etc/build\n", r.stderr_text
            assert r.notes == [f"{build} not shown: the device has its own {top}"]
    # followed on the host, the link would have led to the host's /etc
    assert not os.path.lexists("/etc/build")
