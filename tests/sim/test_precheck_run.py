"""The compatibility precheck (-p) on a simulated device: the blocking checks
in their order (passive HA node, strings file, minimum version, iSCSI LUN
space, LDAP server and conflicting package on a cluster, disaster recovery),
the soft checks (package tables, full volume, office suite), the result file
"/tmp/customized_reason" and bad input from the package's strings file."""
import pytest

from devsim import Dir, Volume
from support import read_file
from updater_fixtures import (LOG_ERR, PKG_DIR, Package, messages, put_package, run_updater,
                              system, version_text)

RESULT = "/tmp/customized_reason"
STRINGS = PKG_DIR + "/texts/enu/strings"
VOLTAB = "/run/veskstorage/volumetab"
HA_ACTIVE = {"/tmp/.ha.running": "", "/tmp/ha_role_active": ""}
MIB100 = 102400  # KiB

TEXTS = {
    "vmm_incompatible_upgrade_suggest": "Stop the virtual machines of the cluster first.",
    "not_enough_version": "Please update to %s first.",
    "full_volume_desc": "The volume is almost full.",
    "ldap_with_vha_desc": "Disable the LDAP server first.",
    "not_supported_pkg_for_vha": "Remove %s from the cluster first.",
    "block_new_vos_dr_desc": "Disaster recovery is running.",
    "incompatible_desc": "These packages stop working:",
    "never_support_desc": "These packages are no longer supported:",
    "update_to_office3_and_replace_cloud": "Update the office suite to 3 and replace the cloud.",
    "update_to_office3": "Update the office suite to 3.",
    "vmm_will_enter_incompatible_after_update_desc": "The cluster turns incompatible.",
    "must_read_description_short": "Read this before you update.",
}
LEAD = TEXTS["must_read_description_short"]
LI = '<li style="list-style-position: inside;">{}</li>'
VOLUME_OK = ["[CheckPackageSizeFullVolume] Find [1] internal volume, external volume count= [0]",
             "CheckPackageSizeFullVolume, err=0"]


def strings(texts=None, **over):
    """A strings file of key="value" lines; a value None leaves the key out."""
    texts = dict(TEXTS if texts is None else texts, **over)
    return "".join(f'{k}="{v}"\n' for k, v in texts.items() if v is not None)


def device(make_device, updater_bin, build=42000, major=7, minor=1, *, texts=None,
           pkg=None, dest=PKG_DIR, veskinfo="", **kw):
    """An installed system of the build with the package (and its strings
    file in "enu") unpacked at dest."""
    dev = system(make_device, version=version_text(build, major, minor), veskinfo=veskinfo, **kw)
    put_package(dev, pkg or Package(), updater_bin, dest=dest)
    if texts is not False:
        dev.write(dest + "/texts/enu/strings", strings(texts))
    return dev


def precheck(dev, *args, **kw):
    return run_updater(dev, "-p", *args, **kw)


def said(r):
    """The precheck's own messages (the start line left out)."""
    return [t for p, m, t in messages(r) if m == "updater" and p == LOG_ERR][1:]


def result(dev):
    """The result file as (key, value) pairs in file order; None when absent."""
    text = read_file(RESULT, dev, missing=None)
    if text is None:
        return None
    return [tuple(line.split("=", 1)) for line in text.splitlines()]


def soft(reason, lead=LEAD):
    """A result file written by the soft checks of a run that found nothing
    blocking (the file was removed at the start)."""
    return [("leading_note", lead), ("can_continue", "yes"), ("reason", reason)]


# ---- the run as a whole --------------------------------------------------------------

def test_clean_system_may_update_without_a_message(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    dev.write(RESULT, "can_continue=no\nreason=from an earlier run\n")
    r = precheck(dev)
    assert r.rc == 0
    assert said(r) == VOLUME_OK
    assert result(dev) == soft("")


def test_passive_node_returns_at_once_and_keeps_the_earlier_result(make_device, updater_bin):
    # Even a missing strings file and an old system are not looked at.
    dev = device(make_device, updater_bin, build=5000, major=5, minor=0, texts=False,
                 files={"/tmp/.ha.running": ""})
    dev.write(RESULT, "can_continue=no\nreason=earlier\n")
    r = precheck(dev)
    assert r.rc == 0
    assert said(r) == []
    assert result(dev) == [("can_continue", "no"), ("reason", "earlier")]


def test_missing_strings_file_ends_the_run_without_a_result(make_device, updater_bin):
    dev = device(make_device, updater_bin, texts=False)
    dev.write(RESULT, "can_continue=yes\nreason=\n")
    r = precheck(dev)
    assert r.rc == 62
    [line] = said(r)
    assert line.startswith(f"Failed to get strings! {STRINGS}[0x")
    assert result(dev) is None


# ---- minimum version ----------------------------------------------------------------

def test_old_systems_are_told_which_release_to_install_first(make_device, updater_bin):
    dev = device(make_device, updater_bin, build=7320, major=6, minor=0,
                 veskinfo='os_name="NASOS"\n')
    for (major, minor, build), want in [((6, 0, 7320), "NASOS 6.0-7321"),
                                        ((5, 2, 5564), "NASOS 5.2-5565"),
                                        ((5, 2, 5967), "NASOS 6.0-7321"),
                                        ((4, 2, 3000), "NASOS 4.3")]:
        dev.write("/etc.defaults/VERSION", version_text(build, major, minor))
        r = precheck(dev)
        assert r.rc == 62, want
        assert said(r) == [f"orgVOSVersion={major * 100 + minor}", "Version not enough"]
        assert result(dev) == [("can_continue", "no"),
                               ("reason", f"Please update to {want} first.")]


def test_build_7321_passes_the_version_step(make_device, updater_bin):
    dev = device(make_device, updater_bin, build=7321, major=6, minor=0)
    r = precheck(dev)
    assert r.rc == 0
    assert said(r) == VOLUME_OK


def test_strings_without_the_version_text_let_an_old_system_pass(make_device, updater_bin):
    dev = device(make_device, updater_bin, build=5000, major=5, minor=0,
                 texts=dict(TEXTS, not_enough_version=None))
    r = precheck(dev)
    assert r.rc == 0
    assert said(r)[0] == "orgVOSVersion=500"
    assert said(r)[1].startswith("Failed to find key [0x2000 file_get_key_value:")
    assert said(r)[2:] == VOLUME_OK
    # The version step wrote its two keys before the soft checks took over.
    assert result(dev) == [("can_continue", "yes"), ("reason", ""), ("leading_note", LEAD)]


def test_unreadable_system_version_ends_the_run(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    dev.write("/etc.defaults/VERSION", 'majorversion="7"\n')
    r = precheck(dev)
    assert r.rc == 62
    assert said(r)[-2:] == ["Failed to get system info, errorNum = 6",
                            "Failed to parse version to update"]
    assert result(dev) is None


# ---- iSCSI LUN space ----------------------------------------------------------------

def volumetab(*names):
    return "".join(f"/dev/vg1/volume_{n[7:]} {n} normal none loc-internal cnr-internal\n"
                   for n in names)


def lun_device(make_device, updater_bin, volumes):
    # The package lies outside the volumes, whose free space must stay exact.
    return device(make_device, updater_bin, dest="/root/upd@te", volumes=volumes,
                  files={VOLTAB: volumetab(*volumes)})


def test_full_volume_with_luns_blocks(make_device, updater_bin):
    dev = lun_device(make_device, updater_bin, {
        "/volume1": Volume({"@iSCSITrg/iscsi_lun.conf": "[LUN_1]\nname=lun1\n"},
                           free_kib=MIB100)})
    r = precheck(dev, program="/root/upd@te/updater")
    assert r.rc == 62
    assert said(r) == ["Out of free space for iSCSI LUN updater. root path: /volume1",
                       "Failed to pass free volume space hard check for iSCSI LUN updater."]
    assert result(dev) == [("can_continue", "no"),
                           ("reason", "The volume is almost full.<br>[/volume1]")]


def test_luns_block_only_with_sections_and_at_most_100_mib_free(make_device, updater_bin):
    dev = lun_device(make_device, updater_bin, {
        "/volume1": Volume({"@iSCSITrg/iscsi_lun.conf": "name=lun1\n"}, free_kib=MIB100),
        "/volume2": Volume({"@iSCSITrg/iscsi_lun.conf": "[LUN_2]\n"}, free_kib=MIB100 + 1)})
    r = precheck(dev, program="/root/upd@te/updater")
    assert r.rc == 0
    assert not any("iSCSI" in t for t in said(r))
    # The older place of the LUN configuration counts when the first has none.
    dev.write("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[LUN_1]\n")
    r = precheck(dev, program="/root/upd@te/updater")
    assert r.rc == 62
    assert result(dev) == [("can_continue", "no"),
                           ("reason", "The volume is almost full.<br>[/volume1]")]


# ---- on an HA cluster, and disaster recovery --------------------------------------------

LDAP_ON = {"/usr/vesk/etc/veskservice.d/ldap-server.cfg":
           '{"auto_start": "yes", "init_job_map": {"upstart": ["ldap-server"]}}'}


@pytest.mark.parametrize("build, blocked", [(15016, True), (15017, False)])
def test_ldap_server_on_a_cluster_blocks_up_to_build_15016(make_device, updater_bin, build,
                                                           blocked):
    dev = device(make_device, updater_bin, build=build, files={**HA_ACTIVE, **LDAP_ON})
    veskpkg = dev.standin("/usr/vesk/bin/veskpkg", rc=1)
    r = precheck(dev)
    if blocked:
        assert r.rc == 62
        assert said(r) == ["Failed to check ldap server enable state."]
        assert result(dev) == [("can_continue", "no"),
                               ("reason", "Disable the LDAP server first.<br>")]
        assert veskpkg.calls == []
    else:
        assert r.rc == 0
        assert [c.argv[1:] for c in veskpkg.calls] == [["version", "ExaPool"]]


def test_installed_conflicting_package_blocks_on_a_cluster(make_device, updater_bin):
    dev = device(make_device, updater_bin, files=HA_ACTIVE)
    veskpkg = dev.standin("/usr/vesk/bin/veskpkg", rc=0)
    r = precheck(dev)
    assert r.rc == 62
    assert said(r) == ["Failed to check if any conflict pkg exists."]
    assert result(dev) == [("can_continue", "no"),
                           ("reason", "Remove ExaPool from the cluster first.")]
    assert [c.argv for c in veskpkg.calls] == [["/usr/vesk/bin/veskpkg", "version", "ExaPool"]]


def test_conflicting_package_is_not_asked_for_without_a_cluster(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    veskpkg = dev.standin("/usr/vesk/bin/veskpkg", rc=0)
    assert precheck(dev).rc == 0
    assert veskpkg.calls == []


def test_disaster_recovery_blocks_unless_skipped(make_device, updater_bin):
    dev = device(make_device, updater_bin, files={"/etc/veskinfo.conf": 'runsystemdr="yes"\n'})
    r = precheck(dev)
    assert r.rc == 62
    assert said(r) == ["Failed to upgrade due to some reason in X4DR."]
    assert result(dev) == [("can_continue", "no"),
                           ("reason", "Disaster recovery is running.<br>")]
    dev.write("/tmp/.skip_dr_upgrade_check", "")
    r = precheck(dev)
    assert r.rc == 0
    assert result(dev) == soft("")


# ---- soft checks ----------------------------------------------------------------------

def enabled(*ids):
    return {f"/var/packages/{i}/enabled": "" for i in ids}


def test_both_package_tables_make_one_note(make_device, updater_bin):
    files = enabled("yNimbus", "MarvelCrate", "GateSentry", "EpochSave")
    # A package whose "enabled" is no regular file is not present.
    files["/var/packages/Tollbooth/enabled"] = Dir()
    dev = device(make_device, updater_bin, files=files)
    r = precheck(dev)
    assert r.rc == 62
    assert said(r) == VOLUME_OK + ["Inform user or block update flow"]
    note = ("These packages stop working:" + LI.format("MarvelCrate") + LI.format("yNimbus")
            + "<br>These packages are no longer supported:" + LI.format("Epoch Save")
            + LI.format("Gate Sentry") + "<br>")
    assert result(dev) == soft(note)


def test_one_package_table_alone(make_device, updater_bin):
    dev = device(make_device, updater_bin, files=enabled("FarShelfSave"))
    assert precheck(dev).rc == 62
    assert result(dev) == soft("These packages are no longer supported:"
                               + LI.format("FarShelf Save") + "<br>")


def test_office_suite_before_version_3(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    for version, cloud, note in [("2.3.1-1234", True,
                                  "Update the office suite to 3 and replace the cloud.<br>"),
                                 ("2.3.1-1234", False, "Update the office suite to 3.<br>"),
                                 ("3.0.0-2345", True, ""),
                                 ("3.0.0-2345", False, "")]:
        dev.write("/var/packages/Spreadsheet/INFO", f'package="Spreadsheet"\nversion="{version}"\n')
        if cloud:
            dev.write("/var/packages/SkyDock/INFO", 'package="SkyDock"\n')
        elif dev.exists("/var/packages/SkyDock/INFO"):
            dev.remove("/var/packages/SkyDock/INFO")
        r = precheck(dev)
        assert (r.rc, result(dev)) == (62 if note else 0, soft(note)), (version, cloud)


def test_notes_are_joined_in_their_order(make_device, updater_bin):
    # Packages, then the full volume, then the office suite.
    dev = device(make_device, updater_bin, pkg=Package(packageextractsize=2 ** 40),
                 files={**enabled("yNimbus"),
                        "/var/packages/Spreadsheet/INFO": 'version="1.9"\n'})
    r = precheck(dev)
    assert r.rc == 62
    assert said(r) == ["[CheckPackageSizeFullVolume] Find [1] internal volume, "
                       "external volume count= [0]",
                       "CheckPackageSizeFullVolume, err=-1", "Inform user or block update flow"]
    assert result(dev) == soft("These packages stop working:" + LI.format("yNimbus") + "<br>"
                               "The volume is almost full.<br>Update the office suite to 3.<br>")


def test_only_usb_and_esata_volumes_get_no_full_volume_note(make_device, updater_bin):
    # A need no volume could meet: only internal volumes are measured.
    dev = device(make_device, updater_bin, pkg=Package(packageextractsize=2 ** 40),
                 dest="/root/upd@te",
                 volumes={"/volumeUSB1/usbshare1-1": Volume(),
                          "/volumeSATA1/satashare1-1": Volume()})
    r = precheck(dev, program="/root/upd@te/updater")
    assert r.rc == 0
    assert said(r) == ["CheckPackageSizeFullVolume, err=0"]
    assert result(dev) == soft("")


def test_unreadable_package_version_fails_the_soft_checks(make_device, updater_bin):
    dev = device(make_device, updater_bin, pkg=Package().no_version())
    r = precheck(dev)
    assert r.rc == 62
    assert said(r) == ["Failed to get patch info, errorNum = 7", "soft check failed"]
    assert result(dev) is None


# ---- bad input from the strings file and the command line --------------------------------

def test_printf_conversions_in_texts_are_shown_as_they_stand(make_device, updater_bin):
    dev = device(make_device, updater_bin, build=7000, major=6, minor=0,
                 texts=dict(TEXTS, not_enough_version="%n%n%s then %s %x %999999999d"))
    r = precheck(dev)
    assert r.rc == 62
    assert result(dev) == [("can_continue", "no"),
                           ("reason", "%n%nVOS 6.0-7321 then %s %x %999999999d")]
    dev.write("/etc.defaults/VERSION", version_text(42000))
    dev.write(STRINGS, strings(not_supported_pkg_for_vha="%s%n%s%n"))
    dev.write("/tmp/.ha.running", "")
    dev.write("/tmp/ha_role_active", "")
    dev.standin("/usr/vesk/bin/veskpkg", rc=0)
    r = precheck(dev)
    assert r.rc == 62
    assert result(dev) == [("can_continue", "no"), ("reason", "ExaPool%n%s%n")]


def test_texts_too_long_for_their_buffer_are_left_out(make_device, updater_bin):
    # 511 characters fit the 512-byte buffer, 512 do not; the leading note
    # has 1024 bytes.
    fits, too_long = "a" * 509 + "%s", "b" * 512
    dev = device(make_device, updater_bin, build=7000, major=6, minor=0,
                 texts=dict(TEXTS, not_enough_version=fits))
    r = precheck(dev)
    assert r.rc == 62
    assert result(dev) == [("can_continue", "no"), ("reason", "a" * 509 + "VOS 6.0-7321")]

    dev.write(STRINGS, strings(not_enough_version=too_long, must_read_description_short="c" * 1024,
                               incompatible_desc="d" * 511))
    dev.write("/var/packages/yNimbus/enabled", "")
    r = precheck(dev)
    assert r.rc == 62
    missing = [t for t in said(r) if t.startswith("Failed to find key")]
    assert [t.split(" file_get_key_value:")[0] for t in missing] == \
        ["Failed to find key [0x0100", "Failed to find key [0x0100"]
    assert result(dev) == [("can_continue", "yes"), ("reason", "d" * 511 + LI.format("yNimbus")
                                                     + "<br>"), ("leading_note", "")]


@pytest.mark.parametrize("lang", ["chs1234", "chs1234" + "x" * 13], ids=["7", "20"])
def test_language_code_is_cut_to_seven_characters(make_device, updater_bin, lang):
    dev = device(make_device, updater_bin, texts=False)
    dev.write(PKG_DIR + "/texts/chs1234/strings", strings(must_read_description_short="Lies"))
    r = precheck(dev, "-l", lang)
    assert r.rc == 0, said(r)
    assert result(dev) == soft("", lead="Lies")


def test_program_started_without_a_directory(make_device, updater_bin):
    dev = device(make_device, updater_bin)
    # Found through PATH: the strings file is looked for from the current
    # directory.
    r = precheck(dev, argv0="updater", cwd=PKG_DIR)
    assert r.rc == 0, said(r)
    assert result(dev) == soft("")
    r = precheck(dev, argv0="updater", cwd="/root")
    assert r.rc == 62
    [line] = said(r)
    assert line.startswith("Failed to get strings! ./texts/enu/strings[0x")
