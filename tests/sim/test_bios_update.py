"""The BIOS update: alone with -b and at the end of the boot partition stage
of an update run. The package's flash tool is a recording script; insmod and
rmmod are the device's recording stand-ins, so no module ever reaches a
kernel. What the tool and rmmod see while they run tells the order: /dev/mem
before the module, the module before the EFI partition, the partition
mounted at /boot/efi while the tool runs and released before rmmod."""
import os
import re

import pytest

import devsim
from support import read_file
from updater_fixtures import (LOG_ERR, PKG_DIR, PROGRAM, START_DIR, Package, progress, put_package,
                              record, run_updater, sh, system, update_log)

MODULE = "/lib/modules/phy_alloc_0815_x64.ko"
TOOL_CMD = "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N"
NO_IMAGE = "No image provided, skip BIOS updating. System updating sequence continue..."
NO_FILES = "Bios upgrade needed file not exist, skip BIOS updating"
EFI_FILES = {"EFI/boot/bootx64.efi": b"loader\n", "EFI/boot/grub.conf": b"menu\n"}

# Where the device's state is looked at: by the tool while it runs, by
# insmod when the module is loaded, and by rmmod, the last step of every path.
PROBE = r"""
echo "mem=$( [ -e /dev/mem ] && stat -c '%F %t:%T %a' /dev/mem || echo none )"
echo "efi=$(grep ' /boot/efi ' /proc/mounts | cut -d' ' -f1)"
echo "flag=$(cat /proc/sys/kernel/vesk_install_flag)"
"""


def tool_script(code):
    """The flash tool: records its arguments, working directory, what it
    sees, then exits with code (a number, or "kill" to die by a signal)."""
    end = "kill -9 $$" if code == "kill" else f"exit {code}"
    return sh(f"""
{{
echo "args=$*"
echo "cwd=$(pwd)"
{PROBE}
echo "files=$(cd /boot/efi 2>/dev/null && find . -type f | sort | tr '\\n' ' ')"
}} > /tmp/tool.log
{end}
""")


def probe_standins(dev):
    """insmod and rmmod record what they see into /tmp/<name>.log."""
    for name in ("insmod", "rmmod"):
        dev.standin(f"/sbin/{name}", script=f"{{\n{PROBE}\n}} > /tmp/{name}.log\n")


def seen(dev, name):
    """{key: value} of what a probe recorded, or None when it never ran."""
    text = read_file(f"/tmp/{name}.log", dev, missing=None)
    if text is None:
        return None
    return dict(line.split("=", 1) for line in text.splitlines())


_MSG = re.compile(r"^(\w+):\d+ (.*)$", re.S)


def msgs(result):
    """(priority, module, text) of the updater's messages."""
    out = []
    for rec in result.logs:
        if rec.tag == "updater":
            m = _MSG.match(rec.message)
            out.append((rec.priority, m.group(1), m.group(2)) if m else (rec.priority, "", rec.message))
    return out


START = (LOG_ERR, "updater", "Start of the updater...")
FAILED = (LOG_ERR, "updater", "fail to upgrade BIOS")


def bios(text):
    return (LOG_ERR, "bios", text)


def device(make_device, *, hw="VX1000", module=True, boot=None, files=None):
    all_files = {"/etc.defaults/veskinfo.conf": 'unique="vesk_x86_sim"\n', START_DIR: devsim.Dir()}
    if module:
        all_files[MODULE] = b"\x7fELF module\n"
    all_files.update(files or {})
    boot = boot if boot is not None else {1: devsim.Image("vfat", 32768, EFI_FILES),
                                          2: devsim.Image("ext2", 32768)}
    dev = make_device(boot=boot, volumes={"/volume1": devsim.Volume()}, files=all_files,
                      kernel={"vesk_hw_version": hw})
    probe_standins(dev)
    return dev


def bios_package(code=0, drop=()):
    pkg = Package().bios(tool=tool_script(code))
    for name in drop:
        pkg.files.pop(name)
    return pkg


def insmod_calls(dev):
    return [c.argv for c in dev.get_standin("/sbin/insmod").calls]


def rmmod_calls(dev):
    return [c.argv for c in dev.get_standin("/sbin/rmmod").calls]


# ---- a whole update of the BIOS ----------------------------------------------------

@pytest.mark.parametrize("code", [0, 4])
def test_bios_written_while_the_efi_partition_is_mounted(make_device, updater_bin, code):
    dev = device(make_device)
    put_package(dev, bios_package(code), updater_bin)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 0, msgs(r)
    assert msgs(r) == [START]

    # Loaded from the system's module directory (the merged /usr of the
    # device), before the partition is mounted and after /dev/mem exists.
    assert insmod_calls(dev) == [["/sbin/insmod", MODULE]]
    assert seen(dev, "insmod") == {"mem": "character special file 1:1 640", "efi": "", "flag": "0"}
    # The tool runs from the package directory on the package's image, with
    # the EFI partition at /boot/efi under the boot lock (install count up).
    assert seen(dev, "tool") == {
        "args": "bios.ROM -BIOS -ALL -N", "cwd": PKG_DIR,
        "mem": "character special file 1:1 640", "efi": "/dev/veskboot1", "flag": "1",
        "files": "./EFI/boot/bootx64.efi ./EFI/boot/grub.conf "}
    # Released before the module goes.
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]
    assert seen(dev, "rmmod") == {"mem": "character special file 1:1 640", "efi": "", "flag": "0"}
    assert dev.image(1).files() == {"/EFI/boot/bootx64.efi": b"loader\n",
                                    "/EFI/boot/grub.conf": b"menu\n"}
    assert progress(dev) is None
    assert update_log(dev) == ["Start of the update..."]


@pytest.mark.parametrize("code", [1, 3, 5, 255, "kill"])
def test_tool_failure_fails_and_still_releases(make_device, updater_bin, code):
    dev = device(make_device)
    put_package(dev, bios_package(code), updater_bin)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 21
    # The shell reports a tool killed by a signal as 128 + the signal.
    shown = 137 if code == "kill" else code
    assert msgs(r) == [START, bios(f"{TOOL_CMD} failed! {shown}"), FAILED]
    assert seen(dev, "tool")["efi"] == "/dev/veskboot1"
    assert seen(dev, "rmmod") == {"mem": "character special file 1:1 640", "efi": "", "flag": "0"}
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]


def test_tool_failure_records_the_platform_error(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, bios_package(2), updater_bin)
    dev.install(os.path.join(os.path.dirname(updater_bin), "firmware_probe"), "/usr/bin/firmware_probe")
    ok = dev.run(["/usr/bin/firmware_probe", f"cd={PKG_DIR}", "bios"])
    assert ok.stdout_text == "cd 0\nbios -1 0x2A00\n"
    dev.write(f"{PKG_DIR}/H2OFFT-Lx64", tool_script(4), 0o755)
    ok = dev.run(["/usr/bin/firmware_probe", f"cd={PKG_DIR}", "bios"])
    assert ok.stdout_text == "cd 0\nbios 0 0x0000\n"


# ---- skipped and refused -----------------------------------------------------------

def test_no_image_is_nothing_to_do(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, bios_package(drop=("bios.ROM",)), updater_bin)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 0
    assert msgs(r) == [START, bios(NO_IMAGE)]
    assert [x.raw.endswith(b"continue...\n") for x in r.logs if "No image" in x.message] == [True]
    assert insmod_calls(dev) == []
    assert seen(dev, "tool") is None
    # Only the module removal happens, as on every path.
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]
    assert seen(dev, "rmmod") == {"mem": "none", "efi": "", "flag": "0"}


@pytest.mark.parametrize("drop, hw, module, want", [
    ((), None, True, "Failed to get model"),
    # The hardware version is asked before the files are looked for.
    (("platform.ini",), None, True, "Failed to get model"),
    (("platform.ini",), "VX1000", True, NO_FILES),
    (("H2OFFT-Lx64",), "VX1000", True, NO_FILES),
    # The package carries a copy of the module; only the system's counts.
    ((), "VX1000", False, NO_FILES),
], ids=["no-hw-version", "hw-version-first", "no-config", "no-tool", "no-module"])
def test_refused_before_anything_is_touched(make_device, updater_bin, drop, hw, module, want):
    dev = device(make_device, hw=hw, module=module)
    put_package(dev, bios_package(drop=drop), updater_bin)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 21
    assert msgs(r) == [START, bios(want), FAILED]
    assert insmod_calls(dev) == []
    assert seen(dev, "tool") is None
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]
    assert seen(dev, "rmmod") == {"mem": "none", "efi": "", "flag": "0"}


def test_existing_dev_mem_is_kept(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, bios_package(), updater_bin)
    # /dev lives only during a run: the file is made by the same run.
    r = dev.run(f"echo keep > /dev/mem && chmod 600 /dev/mem && exec {PROGRAM} -b {PKG_DIR}",
                cwd=START_DIR)
    assert r.rc == 0, msgs(r)
    assert msgs(r) == [START]
    assert seen(dev, "tool")["mem"] == "regular file 0:0 600"
    assert insmod_calls(dev) == [["/sbin/insmod", MODULE]]


def test_dev_mem_that_cannot_be_made_stops_before_the_module(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, bios_package(), updater_bin)
    r = dev.run(f"mount -o remount,ro /dev && exec {PROGRAM} -b {PKG_DIR}", cwd=START_DIR)
    assert r.rc == 21
    assert msgs(r) == [START, bios("fail to mknod /dev/mem, errno=30"), FAILED]
    assert insmod_calls(dev) == []
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]


def test_module_that_does_not_load_stops_before_the_partition(make_device, updater_bin):
    dev = device(make_device)
    put_package(dev, bios_package(), updater_bin)
    dev.standin("/sbin/insmod", rc=1)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 21
    assert msgs(r) == [START, bios("insert module failed!"), FAILED]
    assert insmod_calls(dev) == [["/sbin/insmod", MODULE]]
    assert seen(dev, "tool") is None
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]
    assert seen(dev, "rmmod")["mem"] == "character special file 1:1 640"


def test_efi_partition_that_does_not_mount_stops_before_the_tool(make_device, updater_bin):
    dev = device(make_device, boot={2: devsim.Image("ext2", 32768)})
    put_package(dev, bios_package(), updater_bin)
    r = run_updater(dev, "-b", PKG_DIR)
    assert r.rc == 21
    assert msgs(r)[-2:] == [bios("fail to mount ESP"), FAILED]
    assert seen(dev, "tool") is None
    assert insmod_calls(dev) == [["/sbin/insmod", MODULE]]
    # The failed mount gave the lock back at once: the count is down again.
    assert seen(dev, "rmmod") == {"mem": "character special file 1:1 640", "efi": "", "flag": "0"}
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]


# ---- inside an update run ---------------------------------------------------------

def installed(make_device):
    dev = system(make_device, files={MODULE: b"\x7fELF module\n"})
    probe_standins(dev)
    return dev


def test_update_run_writes_the_bios(make_device, updater_bin):
    dev = installed(make_device)
    put_package(dev, bios_package(4), updater_bin)
    r = run_updater(dev)
    assert r.rc == 0, msgs(r)
    assert seen(dev, "tool")["efi"] == "/dev/veskboot1"
    assert insmod_calls(dev) == [["/sbin/insmod", MODULE]]
    assert rmmod_calls(dev) == [["/sbin/rmmod", "phy_alloc"]]
    assert progress(dev) == record("R", 0, 12)


def test_update_run_fails_with_the_tool(make_device, updater_bin):
    dev = installed(make_device)
    put_package(dev, bios_package(1), updater_bin)
    r = run_updater(dev)
    assert r.rc == 21
    got = msgs(r)
    i = got.index(bios(f"{TOOL_CMD} failed! 1"))
    assert got[i + 1] == FAILED
    assert seen(dev, "rmmod")["efi"] == ""
    assert progress(dev) == record("P", -21, 12)
    assert update_log(dev)[-1] == "Failed to accomplish the update! (errno = 21)"
