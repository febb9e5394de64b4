"""The updater's command line: start-up, options, their errors, the run mode
chosen in the installed system and in the installer environment."""
import os
import re

import pytest

import devsim
from support import scratch_dir
from updater_fixtures import (DONE, LOG_ERR, PKG_DIR, PROGRAM, Package, copy_tree, messages,
                              progress, put_package, record, run_updater, sh, system, texts,
                              update_log, version_text)

USAGE = [
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VeskUpgrade.tar, default to mv hda1.tgz to VeskUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
]
START = (LOG_ERR, "updater", "Start of the updater...")
ARGS_FILE = "/tmp/manutil.args"
# Reports the volume path the run settled on: the package tool gets it as its
# second argument.
MANUTIL = sh(f'echo "$2" > {ARGS_FILE}')


@pytest.fixture
def installed(make_device, updater_bin):
    dev = system(make_device)
    put_package(dev, Package(), updater_bin)
    return dev


@pytest.fixture
def installer(make_device, updater_bin):
    dev = system(make_device, installer=True)
    put_package(dev, Package(), updater_bin)
    return dev


def test_help_prints_banner_and_usage_and_touches_nothing_else(installed):
    r = run_updater(installed, "-h")
    assert r.rc == 0, r.stderr_text
    lines = r.stdout_text.split("\n")
    assert lines[0] == "VOS system updater, build of Jun 23 2020, keep power on while it runs"
    assert lines[1:] == USAGE + [""]
    assert r.stderr_text == ""
    assert messages(r) == [START]
    assert update_log(installed) == ["Start of the update..."]
    assert installed.listdir("/tmp") == []


def test_banner_texts_are_not_in_the_binary_in_clear(updater_bin):
    with open(updater_bin, "rb") as f:
        data = f.read()
    assert b"Jun 23 2020" in data
    assert b"VOS system updater" not in data
    assert b"keep power on" not in data


def test_options_after_help_have_no_effect(installed):
    r = run_updater(installed, "-h", "-z", "-k", "bad")
    assert r.rc == 0
    assert messages(r) == [START]
    assert progress(installed) is None


@pytest.mark.parametrize("args, letter, diagnostic", [
    (["-z"], "?", "invalid option -- 'z'"),
    (["-v"], "?", "option requires an argument -- 'v'"),
    (["-g", "-q", "-h"], "?", "invalid option -- 'q'"),
], ids=["unknown", "missing-argument", "stops-at-the-error"])
def test_invalid_option_records_a21_and_exits_255(installed, args, letter, diagnostic):
    installed.write("/tmp/update.progress", "P:100:      trailing")
    r = run_updater(installed, *args)
    assert r.rc == 255
    assert r.stdout_text == ""
    assert r.stderr_text == f"{PROGRAM}: {diagnostic}\n"
    assert messages(r) == [START, (LOG_ERR, "updater", f"updater: invalid option [{letter}]")]
    # Written over the start of the old record, which is never truncated.
    assert progress(installed) == b"A:-21:      trailing"
    assert update_log(installed) == ["Start of the update..."]


@pytest.mark.parametrize("value", ["Pre", "POST", "", "pre "])
def test_hook_value_other_than_pre_or_post_is_refused(installed, value):
    r = run_updater(installed, "-k", value)
    assert r.rc == 255
    assert texts(r) == ["Start of the updater...", "updater: invalid option for -k [pre/post]"]
    assert progress(installed) == record("A", -21, 12)


@pytest.mark.parametrize("args", [["-k", "pre"], ["-k", "post"],
                                  ["-l", "chs", "-k", "pre"]],
                         ids=["pre-hook", "post-hook", "language"])
def test_installed_system_runs_the_chosen_mode_not_an_update(installed, args):
    r = run_updater(installed, *args)
    assert r.rc == 0, r.stderr_text
    assert texts(r) == ["Start of the updater..."]
    assert progress(installed) is None


def test_installed_system_runs_the_precheck_not_an_update(installed):
    # The package has no strings file: the precheck refuses with 62.
    r = run_updater(installed, "-p")
    assert r.rc == 62, r.stderr_text
    assert texts(r)[0] == "Start of the updater..."
    assert texts(r)[1].startswith("Failed to get strings! /volume1/upd@te/texts/enu/strings[0x2000 file_get_key_value:")
    assert progress(installed) is None


@pytest.mark.parametrize("args", [["-k", "pre"], ["-k", "post"], ["-p"]])
def test_installer_environment_ignores_hooks_and_precheck_and_updates(installer, args):
    r = run_updater(installer, *args)
    assert r.rc == 0, texts(r)
    assert DONE in texts(r)
    assert update_log(installer)[-1] == DONE


def put_recovery_patch(dev, root, corrupt=False):
    """A recovery copy of a package under root with its checksum list."""
    with scratch_dir(dev.dir) as tmp:
        Package().hda1(present=False).image("zImage", 3000).write(os.path.join(tmp, "patch"))
        if corrupt:
            with open(os.path.join(tmp, "patch", "zImage"), "r+b") as f:
                f.truncate(2999)
        copy_tree(dev, os.path.join(tmp, "patch"), root + "/.vesk/patch")


@pytest.mark.parametrize("installer_env", [False, True], ids=["installed", "installer"])
@pytest.mark.parametrize("state, rc", [("valid", 0), ("corrupt", 255), ("missing", 255)])
def test_recover_check_verifies_the_patch_and_never_updates(make_device, updater_bin,
                                                              installer_env, state, rc):
    dev = system(make_device, installer=installer_env)
    put_package(dev, Package(), updater_bin)
    if state != "missing":
        put_recovery_patch(dev, "/tmpRoot", corrupt=state == "corrupt")
    # -a wins over -k and -p, which come later in the mode choice.
    r = run_updater(dev, "-k", "pre", "-a", "/tmpRoot")
    assert r.rc == rc, texts(r)
    want = ["Start of the updater..."]
    if rc:
        want += ["lib/cksum/boot_verify_patch(N): fail to copy checksum file.",
                 "fail to verify recover patch at /tmpRoot/.vesk/patch"]
    assert [re.sub(r"\(\d+\)", "(N)", t) for t in texts(r)] == want
    assert progress(dev) is None
    assert update_log(dev) == ["Start of the update..."]


def test_recover_check_root_is_cut_to_31_characters(make_device, updater_bin):
    dev = system(make_device)
    put_package(dev, Package(), updater_bin)
    root = "/r" + "o" * 29
    put_recovery_patch(dev, root)
    r = run_updater(dev, "-a", root + "ot-but-longer")
    assert r.rc == 0, texts(r)


def test_disk_check_outside_the_installer_is_a_bad_parameter(installed):
    r = run_updater(installed, "-d", PKG_DIR)
    assert r.rc == 255
    assert texts(r) == ["Start of the updater...", "Bad parameters: is network install: 0"]
    assert progress(installed) is None


@pytest.mark.parametrize("disk_build, rc", [(None, 0), (42000, 0), (42962, 0), (43000, 10)],
                         ids=["no-system-on-disk", "older", "same", "newer"])
def test_disk_check_runs_in_the_installer(make_device, updater_bin, disk_build, rc):
    disk = {} if disk_build is None else {
        "/etc.defaults/VERSION": version_text(disk_build),
        "/etc.defaults/veskinfo.conf": 'unique="vesk_x86_sim"\n'}
    dev = system(make_device, installer=True, disk_files=disk)
    put_package(dev, Package(buildnumber=42962), updater_bin)
    r = run_updater(dev, "-d", PKG_DIR)
    assert r.rc == rc, texts(r)
    assert DONE not in texts(r)
    assert progress(dev) is None
    if disk_build is not None:
        assert (LOG_ERR, "updater_util",
                f"orgBuildNumber = {disk_build}, newBuildNumber=42962") in messages(r)


@pytest.mark.parametrize("installer_env, script, want_done", [
    (True, "exit 0", True), (True, "exit 1", False), (False, "exit 0", None),
], ids=["installer-success", "installer-failure", "installed-not-run"])
def test_ncq_script_runs_only_in_the_installer(make_device, updater_bin, installer_env, script,
                                                 want_done):
    dev = system(make_device, installer=installer_env, files={
        "/usr/vesk/etc/rc.d/J30DisableNCQ.sh": devsim.File(
            sh(f"echo ran >> /tmp/ncq.ran\n{script}"), 0o755)})
    put_package(dev, Package(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 0, texts(r)
    assert DONE in texts(r)
    if want_done is None:
        assert not dev.exists("/tmp/ncq.ran")
    else:
        assert dev.read_text("/tmp/ncq.ran") == "ran\n"
        assert ("Disable NCQ done" in texts(r)) == want_done
        assert texts(r).index("Start of the updater...") == 0


# ---- volume path ------------------------------------------------------------

def volume_of_run(make_device, updater_bin, args, emmc=False):
    dev = system(make_device, veskinfo='support_emmc_boot="yes"\n' if emmc else "")
    put_package(dev, Package().manutil(MANUTIL), updater_bin)
    r = run_updater(dev, *args)
    assert r.rc == 0, texts(r)
    return dev.read_text(ARGS_FILE).rstrip("\n")


@pytest.mark.parametrize("args, emmc, want", [
    ([], False, "/volume1"),
    (["-v", "/volume2"], False, "/volume2"),
    (["-g", "-v", "/volume2"], True, "/volume2"),
    (["-v", "/volume2", "-g"], True, "/tmp"),
    (["-v", "/volume2", "-g"], False, "/volume2"),
    (["-v", "/volume2", "-v", "/volume3"], False, "/volume3"),
    (["-v", "/volume1/" + "v" * 31], False, ("/volume1/" + "v" * 31)[:31]),
    (["-v", "/" + "x" * 4095], False, "/" + "x" * 30),
], ids=["default", "v", "emmc-g-then-v", "emmc-v-then-g", "g-without-emmc", "last-wins",
        "40-chars-cut-to-31", "4096-chars-cut-to-31"])
def test_volume_path_from_options(make_device, updater_bin, args, emmc, want):
    assert volume_of_run(make_device, updater_bin, args, emmc) == want


def test_shell_characters_in_the_volume_never_run(make_device, updater_bin):
    vol = "/volume1/a b;touch /tmp/pwned"
    got = volume_of_run(make_device, updater_bin, ["-v", vol])
    assert got == vol


# ---- -f and -b ----------------------------------------------------------------

@pytest.mark.parametrize("opt", ["-f", "-b"])
@pytest.mark.parametrize("args, rc", [
    (["{opt}", PKG_DIR], 0),
    (["{opt}" + PKG_DIR], 0),                      # attached: the parser's argument
    (["{opt}", PKG_DIR, "-s"], 0),                 # acts at once: -s never looked at
    (["{opt}", PKG_DIR, "-z"], 0),
    (["-s", "{opt}", PKG_DIR], 3),                 # the second word is the option itself
    (["{opt}", "/volume1/missing"], 3),
    (["{opt}/volume1/missing"], 3),
], ids=["separate", "attached", "then-s", "then-invalid", "after-s", "missing", "attached-missing"])
def test_factory_and_bios_take_the_second_word(installed, opt, args, rc):
    argv = [a.format(opt=opt) for a in args]
    r = run_updater(installed, *argv)
    assert r.rc == rc, texts(r)
    want = ["Start of the updater..."]
    if rc == 3:
        want.append("fail to chdir, errno = 2, No such file or directory")
    # The factory step and the BIOS update report under their own modules.
    assert [t for _, mod, t in messages(r) if mod == "updater"] == want
    assert progress(installed) is None
    assert update_log(installed) == ["Start of the update..."]


# ---- program path --------------------------------------------------------------

def test_bare_program_name_updates_from_the_default_folder(installed):
    r = run_updater(installed, argv0="updater")
    assert r.rc == 0, texts(r)
    assert texts(r)[-1] == DONE


def test_bare_program_name_with_another_volume_has_no_package(installed):
    r = run_updater(installed, "-v", "/volume2", argv0="updater")
    assert r.rc == 3
    assert "fail to chdir, errno = 2, No such file or directory" in texts(r)
    assert progress(installed) == record("A", -3, 11)


def test_program_in_a_folder_with_blanks_and_shell_characters(make_device, updater_bin):
    dev = system(make_device)
    folder = "/volume1/up d@te;touch /tmp/pwned;$(touch /tmp/pwned2)"
    put_package(dev, Package().manutil(sh('echo "$1" > /tmp/pkgdir')), updater_bin, dest=folder)
    r = run_updater(dev, program=folder + "/updater")
    assert r.rc == 0, texts(r)
    assert dev.read_text("/tmp/pkgdir") == folder + "\n"
    assert not dev.exists("/tmp/pwned") and not dev.exists("/tmp/pwned2")


@pytest.mark.parametrize("args, letter", [
    (["-s"], "S"),
    (["word", "-s"], "R"),
    (["word", "-z"], "R"),
    (["-s", "word", "-k", "bad"], "S"),
], ids=["option", "after-a-word", "unknown-after-a-word", "word-between"])
def test_parsing_stops_at_the_first_word_that_is_not_an_option(installed, args, letter):
    r = run_updater(installed, *args)
    assert r.rc == 0, (r.stderr_text, texts(r))
    assert r.stderr_text == ""
    assert progress(installed) == record(letter, 0, 12)


def test_final_record_letter_s(installed):
    r = run_updater(installed, "-s")
    assert r.rc == 0
    assert progress(installed) == record("S", 0, 12)
