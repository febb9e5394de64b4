"""The update run: its order, the failure ends, the reports each end leaves
behind, and a package's bad input."""
import re

import pytest

import devsim
from updater_fixtures import (DONE, LOG_ERR, PKG_DIR, PROGRAM, START_DIR, UNIQUE, Package, messages,
                              progress, put_package, record, run_updater, sh, system, texts,
                              update_log, version_text)

START = "Start of the updater..."
UPGRADE = "Upgrade from version 7.1.42000 to version 7.1.42962"


def failed(n):
    return f"Failed to accomplish the update! (errno = {n})"


def analyze(n, errno_text):
    return f"fail to analyze, error = {n}, {errno_text}"


@pytest.fixture
def installed(make_device):
    return system(make_device)


def test_successful_run_in_order(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    r = run_updater(installed)
    assert r.rc == 0, texts(r)
    got = [(p, mod, re.sub(r"^(\w+)\(\d+\):", r"\1(N):", t)) for p, mod, t in messages(r)]
    assert got == [
        (LOG_ERR, "updater", START),
        (LOG_ERR, "updater_util", "orgBuildNumber = 42000, newBuildNumber=42962"),
        (LOG_ERR, "updater", "==== Start flash update ===="),
        (LOG_ERR, "updater", "This is X86 platform"),
        (LOG_ERR, "updater", "The VeskBoot partitions exist."),
        (LOG_ERR, "redboot", "VESKRedBootUpdCheckAndApply(N): Skip bootloader update, no uboot_do_upd.sh exists"),
        (LOG_ERR, "factory", "This model VX1000\n needs no factory upgrade"),
        (LOG_ERR, "bios", "No image provided, skip BIOS updating. System updating sequence continue..."),
        (LOG_ERR, "updater", "==== Finish flash update ===="),
        (LOG_ERR, "updater", "==== Finish updater post-action ===="),
        (LOG_ERR, "updater", DONE),
    ]
    # "R" 0 over "P" 100, the longest record of the run.
    assert progress(installed) == record("R", 0, 12)
    assert update_log(installed) == ["Start of the update...", UPGRADE, DONE]
    assert not installed.exists("/tmp/update.message")
    assert not installed.exists("/tmp/.@DDPGDUMP.sh")


def test_update_log_keeps_earlier_runs(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    installed.write("/var/log/veskupdate.log", "2020/06/23 10:00:00\tan older update\n")
    assert run_updater(installed).rc == 0
    assert update_log(installed) == ["an older update", "Start of the update...", UPGRADE, DONE]


def test_package_without_flash_update_goes_straight_to_staging(installed, updater_bin):
    put_package(installed, Package().marker("noflashupdate"), updater_bin)
    r = run_updater(installed)
    assert r.rc == 0
    assert texts(r) == [START, "orgBuildNumber = 42000, newBuildNumber=42962",
                        "==== Skip flash update ====", "==== Finish updater post-action ====", DONE]
    assert progress(installed) == record("R", 0, 12)   # "C" 100 was the longest


@pytest.mark.parametrize("args", [["-g"], ["-r", "/volume1"], ["-r", "/volume1", "-i"]],
                         ids=["group", "small", "small-with-migration"])
def test_group_and_small_updates_skip_the_space_check(installed, updater_bin, args):
    # A package of the same build would be refused by the version gate.
    put_package(installed, Package(buildnumber=42000), updater_bin)
    r = run_updater(installed, *args)
    assert r.rc == 0, texts(r)
    assert not any(t.startswith("orgBuildNumber") for t in texts(r))
    assert texts(r)[-1] == DONE
    assert update_log(installed) == ["Start of the update...", DONE]


@pytest.mark.parametrize("version, logs", [
    (None, [f"the file [{PKG_DIR}/VERSION] is not exist"]),
    ("", [f"the file [{PKG_DIR}/VERSION] is not exist"]),
    ('buildnumber="42962"\n', ["Fail to Read Patch Unique"]),
    ('unique="vesk_x86_other"\n', [f"Org Unique = [{UNIQUE}], New Unique=[vesk_x86_other]"]),
    (f'unique="{UNIQUE}x"\n', [f"Org Unique = [{UNIQUE}], New Unique=[{UNIQUE}x]"]),
    ('unique="' + "u" * 129 + '"\n', ["Fail to Read Patch Unique"]),
], ids=["missing", "empty", "no-unique", "other-model", "longer-name", "unique-too-long"])
def test_small_update_refuses_another_model(installed, updater_bin, version, logs):
    pkg = Package()
    if version is None:
        pkg.no_version()
    else:
        pkg.raw_version(version)
    put_package(installed, pkg, updater_bin)
    r = run_updater(installed, "-r", "/volume1")
    assert r.rc == 12
    assert texts(r) == [START] + logs + ["fail to analyze smallupdate Unique",
                                         "No need to reset reason for v.42000 ", failed(12)]
    assert progress(installed) == record("A", -12, 12)
    assert update_log(installed) == ["Start of the update...", failed(12)]


def test_small_update_of_the_same_model_passes(installed, updater_bin):
    put_package(installed, Package().raw_version(f'unique = "{UNIQUE}"\n'), updater_bin)
    r = run_updater(installed, "-r", "/volume1")
    assert r.rc == 0, texts(r)


# ---- bad package VERSION ------------------------------------------------------------

def full_version(**over):
    keys = {"unique": UNIQUE, "majorversion": "7", "minorversion": "1", "buildphase": "0",
            "productversion": "7.1", "buildnumber": "42962", "extractsize": "100",
            "packageextractsize": "0", "indexdbextractsize": "0", "veskhdpackimgextractsize": "0"}
    keys.update(over)
    return "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)


BAD_VERSIONS = [
    ("missing", None, 7),
    ("empty", "", 7),
    ("directory", devsim.Dir(), 7),
    ("dangling-link", devsim.Symlink("/nowhere/VERSION"), 7),
    ("owner-unreadable", devsim.File(full_version(), 0o044), 7),
    ("build-too-long", full_version(buildnumber="429620000"), 7),
    ("build-not-a-number", full_version(buildnumber="abc"), 7),
    ("build-zero", full_version(buildnumber="0"), 7),
    ("major-too-long", full_version(majorversion="77777"), 7),
    ("size-not-a-number", full_version(extractsize='"big"'), 0),
    ("no-unique", full_version(unique=None), 9),
    ("unique-too-long", full_version(unique="u" * 129), 9),
    ("no-extractsize", full_version(extractsize=None), 7),
    ("same-build", full_version(buildnumber="42000"), 10),
    ("older-build", full_version(buildnumber="41999"), 10),
    ("major-1", full_version(majorversion="1", minorversion="9"), 13),
    ("other-model", full_version(unique="vesk_x86_other"), 12),
    ("quoted-values", full_version(unique=f'"{UNIQUE}"', buildnumber='"42962"'), 0),
    ("blanks-and-quotes", "unique = \"%s\"\n" % UNIQUE + full_version(unique=None), 0),
    ("duplicated-first-wins", full_version(buildnumber="42962") + "buildnumber=1\n", 0),
    ("duplicated-first-loses", "buildnumber=1\n" + full_version(), 10),
]


@pytest.mark.parametrize("version, rc", [(v, rc) for _, v, rc in BAD_VERSIONS],
                         ids=[n for n, _, _ in BAD_VERSIONS])
def test_package_version_file(installed, updater_bin, version, rc):
    put_package(installed, Package().no_version(), updater_bin)
    if version is not None:
        installed.write(PKG_DIR + "/VERSION", version)
    before = sorted(installed.listdir("/volume1"))
    r = run_updater(installed)
    assert r.rc == rc, texts(r)
    if rc == 0:
        assert texts(r)[-1] == DONE
        return
    assert f"fail to analyze, error = {rc}, " in " ".join(texts(r))
    assert texts(r)[-2:] == ["No need to reset reason for v.42000 ", failed(rc)]
    assert progress(installed) == record("A", -rc, 12 if rc >= 10 else 11)
    assert update_log(installed)[-1] == failed(rc)
    # Nothing was started: no backup folder, nothing staged.
    assert sorted(installed.listdir("/volume1")) == before


def test_refusal_writes_the_user_message(make_device, updater_bin):
    dev = system(make_device, build=7000, version=version_text(7000, major=6, minor=0,
                                                                product="6.0"))
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 20
    assert dev.read_text("/tmp/update.message") == \
        'extramsg="Please upgrade to VOS 6.0-7321 first."\n'
    assert progress(dev) == record("A", -20, 12)


# ---- failure ends ---------------------------------------------------------------------

def test_failure_on_build_7135_resets_the_upgrade_reason(make_device, updater_bin):
    dev = system(make_device, build=7135, version=version_text(7135, major=6, minor=1,
                                                                product="6.1"))
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 20
    assert texts(r)[-2:] == ["Start reset reason for v.7135 ", failed(20)]


def test_failure_without_a_build_number(make_device, updater_bin):
    dev = system(make_device, version='majorversion="7"\nminorversion="1"\nbuildphase="0"\n')
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 6
    assert re.fullmatch(r"Failed to get build number \[0x2000 file_get_key_value:\d+\]",
                        texts(r)[-3])
    assert texts(r)[-2:] == ["No need to reset reason for v. ", failed(6)]


def test_start_directory_removed_during_the_run_ends_with_2(installed, updater_bin):
    gone = START_DIR + "/gone"
    installed.mkdir(gone)
    put_package(installed, Package().manutil(sh(f"rmdir {gone}")), updater_bin)
    r = run_updater(installed, cwd=gone)
    assert r.rc == 2
    # The run itself succeeded; only the way back is lost.
    assert texts(r)[-3:] == [DONE, "No need to reset reason for v.42000 ", failed(2)]
    assert progress(installed) == record("R", -2, 12)
    assert update_log(installed)[-2:] == [DONE, failed(2)]
    assert not installed.exists(gone)


def test_start_directory_that_cannot_be_opened_ends_with_1(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    # Out of descriptors right at the start of the run.
    r = installed.run(f"ulimit -n 4; exec {PROGRAM}", cwd=START_DIR)
    assert r.rc == 1, texts(r)
    assert "fail to open current directory. errno=24, Too many open files" in texts(r)
    assert texts(r)[-1] == failed(1)


def test_program_directory_that_cannot_be_entered_ends_with_3(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    # The upgrade flow names the program by a path that does not exist (any more).
    execv = "import os, sys; os.execv(sys.argv[1], sys.argv[2:])"
    r = installed.run(["/usr/bin/python3", "-c", execv, PROGRAM, "/volume1/nothere/updater"],
                      cwd=START_DIR)
    assert r.rc == 3
    assert texts(r)[1:] == ["fail to chdir, errno = 2, No such file or directory",
                            "No need to reset reason for v.42000 ", failed(3)]
    assert progress(installed) == record("A", -3, 11)
    assert update_log(installed) == ["Start of the update...", failed(3)]


# ---- package tool ------------------------------------------------------------------------

@pytest.mark.parametrize("rc", [0, 3])
def test_package_tool_gets_package_and_volume_and_cannot_stop_the_run(installed, updater_bin, rc):
    tool = sh(f'echo "$#:$1:$2:$(pwd)" > /tmp/manutil.args\nexit {rc}')
    put_package(installed, Package().manutil(tool), updater_bin)
    r = run_updater(installed)
    assert r.rc == 0
    assert installed.read_text("/tmp/manutil.args") == f"2:{PKG_DIR}:/volume1:/\n"
    want = ["updater_manutil exist, execute updater_manutil"]
    if rc:
        want.append(f"Fail to execute {PKG_DIR}/updater_manutil")
    i = texts(r).index(want[0])
    assert texts(r)[i:i + len(want)] == want
    assert texts(r)[i + len(want)] == "==== Start flash update ===="


def test_relative_program_path_is_made_absolute(installed, updater_bin):
    tool = sh('echo "$1" > /tmp/manutil.args')
    put_package(installed, Package().manutil(tool), updater_bin)
    r = run_updater(installed, program="../../volume1/upd@te/updater")
    assert r.rc == 0, texts(r)
    assert installed.read_text("/tmp/manutil.args") == PKG_DIR + "\n"


# ---- clean-up end --------------------------------------------------------------------

def test_backup_folder_removed_at_the_end(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    installed.write("/volume1/veskb@ckup/zImage", "old kernel")
    r = run_updater(installed)
    assert r.rc == 0
    assert not installed.exists("/volume1/veskb@ckup")
    assert installed.exists(PKG_DIR + "/hda1.tgz")


def test_unwritable_update_log_changes_nothing(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    installed.mkdir("/var/log/veskupdate.log")
    r = run_updater(installed)
    assert r.rc == 0
    assert texts(r)[-1] == DONE
    assert progress(installed) == record("R", 0, 12)


def test_unwritable_progress_file_changes_nothing(installed, updater_bin):
    put_package(installed, Package(), updater_bin)
    installed.mkdir("/tmp/update.progress")
    r = run_updater(installed)
    assert r.rc == 0
    assert update_log(installed)[-1] == DONE


def test_installer_without_a_root_partition_ends_with_5(make_device, updater_bin):
    dev = system(make_device, installer=True, blockdevs={})
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 5
    assert texts(r)[1:4] == ["orgBuildNumber = 42000, newBuildNumber=42962",
                             "mount root partition failed. devPath=/dev/sda1, path=/tmpRoot",
                             "fail to mount root partition at /tmpRoot"]
    assert texts(r)[4].startswith("fail to analyze, error = 5, ")
    assert texts(r)[5:] == ["No need to reset reason for v.42000 ", failed(5)]
    assert progress(dev) == record("A", -5, 11)
