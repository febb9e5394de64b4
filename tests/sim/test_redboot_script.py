"""The package's boot-loader script in an update run: skipped without it, run
at the start of the boot partition stage with "-g" only in a group update,
its exit status never looked at, and a shell whose run cannot be had ends the
update with 19."""
import re

import pytest

from updater_fixtures import (DONE, LOG_ERR, PKG_DIR, PROGRAM, START_DIR, Package, progress,
                              put_package, record, run_updater, sh, system, update_log)

SKIP = re.compile(r"^redboot:(\d+) VESKRedBootUpdCheckAndApply\(\1\): "
                  r"Skip bootloader update, no uboot_do_upd\.sh exists$")
# The script notes its arguments, where it runs and the progress record at
# that moment, then exits with the status given.
SCRIPT = """
{{
echo "argc=$#"
echo "args=$*"
echo "cwd=$(pwd)"
echo "progress=$(head -c 4 /tmp/update.progress)"
}} >> /tmp/uboot.log
exit {code}
"""


def script_runs(dev):
    if not dev.exists("/tmp/uboot.log"):
        return []
    runs, cur = [], {}
    for line in dev.read_text("/tmp/uboot.log").splitlines():
        k, v = line.split("=", 1)
        cur[k] = v
        if k == "progress":
            runs.append(cur)
            cur = {}
    return runs


def logs(r):
    return [x.message for x in r.logs if x.tag == "updater" and x.priority == LOG_ERR]


@pytest.fixture
def installed(make_device):
    return system(make_device)


def test_no_script_is_skipped(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    r = run_updater(installed)
    assert r.rc == 0
    skips = [m for m in logs(r) if m.startswith("redboot:")]
    assert len(skips) == 1 and SKIP.match(skips[0]), skips
    assert script_runs(installed) == []


@pytest.mark.parametrize("code", [0, 1, 127])
@pytest.mark.parametrize("args, want", [([], ""), (["-g"], "-g")], ids=["normal", "group"])
def test_script_runs_and_its_status_is_ignored(installed, updater_bin, code, args, want):
    put_package(installed, Package().bootloader_script(sh(SCRIPT.format(code=code))), updater_bin)
    r = run_updater(installed, *args)
    assert r.rc == 0, logs(r)
    # Once, from the package directory, after the "P" 0 record.
    assert script_runs(installed) == [
        {"argc": str(len(args)), "args": want, "cwd": PKG_DIR, "progress": "P:0:"}]
    assert not any(m.startswith("redboot:") for m in logs(r))
    assert DONE in update_log(installed)


def test_shell_runs_although_the_caller_ignores_child_exits(installed, updater_bin):
    put_package(installed, Package().bootloader_script(sh(SCRIPT.format(code=0))), updater_bin)
    # With the child-exit signal ignored (inherited through exec) the kernel
    # would reap the shell by itself and its run could not be had; the
    # updater takes the default action back, so the script runs as usual.
    wrapper = ("import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
               "os.execv(sys.argv[1], sys.argv[1:])")
    r = installed.run(["/usr/bin/python3", "-c", wrapper, PROGRAM], cwd=START_DIR)
    assert r.rc == 0, logs(r)
    assert len(script_runs(installed)) == 1
    assert not any(m.startswith("redboot:") for m in logs(r))
    assert DONE in update_log(installed)
