"""The PKI key vault on the boot partition of a simulated device: its key and
nonce derived from the device's identity, the pre-hook that moves a legacy
vault to the current key ("updater -k pre"), and what a failing step leaves
behind. Steps inside the device run through tests/sim/helpers/vault_probe.cpp.
/proc/cpuinfo and CPUID in a device are the host's."""
import hashlib
import re

import pytest

from devsim import Dir, File, Image

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "vault_probe"

UPDATER = "/root/updater"
VERSION = "/etc.defaults/VERSION"
DEFAULTS = "/etc.defaults/veskinfo.conf"
HA_CONF = "/usr/vesk/etc/packages/HighAvailability/ha.conf"
VAULT = "/tmp/bootmnt/Sone.9"

SERIAL = "2030SIM000001"              # the simulator's default device serial
MACS = ["0011320a0b01", "0011320a0b02"]
CONTENT = bytes((37 * i + 11) & 0xFF for i in range(496))

EXEC_23722 = (3, "updater_hook: execute hook action for version: 23722")
EXEC_25000 = (3, "updater_hook: execute hook action for version: 25000")
HOOK_FAILED = (3, "updater_hook: failed to execute action: 23722")
LOAD_FAILED = (3, "updater_hook_pre_lib: UpdateVeskPKIVaultKey fail (load)")

PACKAGES = ["VeskDirectoryServer", "VeskMailServer", "VeskVPNServer", "VeskCloudSync"]
LIBS = [f"/var/packages/{p}/target/lib/{n}" for p in PACKAGES
        for n in ("libveskpki.so", "libveskpki.so.6")]
# Other files of the same packages, and the library of a package not listed.
KEPT = ["/var/packages/VeskMailServer/target/lib/libveskpki.so.6.0.1",
        "/var/packages/VeskMailServer/target/lib/libcurl.so.4",
        "/var/packages/VeskVPNServer/target/bin/libveskpki.so",
        "/var/packages/PhotoAlbum/target/lib/libveskpki.so"]


def b2(data, size):
    return hashlib.blake2b(data, digest_size=size).digest()


def run_probe(dev, probe, *steps):
    """{step: result} of one probe run."""
    r = dev.run([probe, *steps], timeout=60)
    assert r.rc == 0, r.describe() + r.stderr_text
    out = {}
    for line in r.stdout_text.splitlines():
        step, _, value = line.partition(" ")
        out[step] = value
    return out, r


_PREFIX = re.compile(r"^([a-z_/]+)(?::(\d+) |\((\d+)\): )")


def logs(r):
    """(priority, text) of every message of the run from error up (lookups
    log at debug) but the driver's start line, source lines left out:
    "updater_hook:51 x" reads "updater_hook: x"."""
    out = [(rec.priority, _PREFIX.sub(lambda m: m[1] + ": ", rec.message)) for rec in r.logs
           if rec.priority <= 3]
    return [e for e in out if e != (3, "updater: Start of the updater...")]


def seal(make_device, probe, kind, kernel=None, files=None):
    """The test content sealed with the kind ("legacy", "current") of key of
    a device with this identity."""
    dev = make_device(kernel=kernel, files=files)
    out, _ = run_probe(dev, probe, f"seal={kind}")
    assert len(out[f"seal={kind}"]) == 1024, out
    return bytes.fromhex(out[f"seal={kind}"])


def vault_device(make_device, updater_bin, vault=None, kernel=None, files=None, image=None):
    """A device at build 23000 (the vault row applies) whose boot partition
    holds the given vault, with the packages' library copies in place."""
    all_files = {VERSION: 'majorversion="7"\nbuildnumber="23000"\n'}
    all_files.update({p: "elf" for p in LIBS + KEPT})
    all_files.update(files or {})
    if image is None:
        image = Image("ext2", 16384, {"Sone.9": File(vault, 0o400)} if vault is not None else None)
    dev = make_device(files=all_files, kernel=kernel,
                      boot={1: Image("vfat", 16384, label="FACTORY"), 2: image})
    dev.install(updater_bin, UPDATER)
    return dev


def vault_state(dev, probe):
    """The vault on the boot partition, read inside the device."""
    out, _ = run_probe(dev, probe, "open", f"stat={VAULT}", "plain=current", "plain=legacy",
                       "ls=/tmp/bootmnt", "close")
    assert out["open"] == "1" and out["close"] == "1", out
    return out


# ---- derivation ---------------------------------------------------------------------------------

def test_keys_and_nonce_are_hashes_of_the_identity(make_device, probe):
    # A third address beyond the interface count takes no part; hex digits
    # may be capitals.
    macs = ["a0b1c2d3e4f5", "00112233AABB", "ffffffffffff"]
    dev = make_device(kernel={"vesk_serial": "XS1234567890", "vesk_internal_netif_num": "2",
                              "vesk_mac_addresses": "".join(m + "\n" for m in macs)})
    out, r = run_probe(dev, probe, "serial", "nonce", "mac", "cpuinfo", "cpu", "key", "legacykey")
    cpuinfo = dev.run(["cat", "/proc/cpuinfo"]).stdout
    kept = b"".join(line for line in cpuinfo.splitlines(keepends=True)
                    if b"cpu MHz\t\t:" not in line and b"bogomips\t:" not in line)
    serial_d = b2(b"XS1234567890", 16)
    mac_d = b2(bytes.fromhex(macs[0] + macs[1]), 16)
    cpuinfo_d = b2(kept, 16)
    cpu_d = bytes.fromhex(out["cpu"])
    assert out["serial"] == serial_d.hex()
    assert out["nonce"] == b2(b"XS1234567890", 24).hex()   # not a prefix of the digest
    assert out["mac"] == mac_d.hex()
    assert out["cpuinfo"] == cpuinfo_d.hex()
    assert len(cpu_d) == 16
    assert out["key"] == b2(serial_d + mac_d + cpu_d, 32).hex()
    assert out["legacykey"] == b2(serial_d + mac_d + cpuinfo_d, 32).hex()
    assert logs(r) == []


HA_FILES = {"/tmp/.ha.running": "",
            HA_CONF: 'ha_sn="HA2030CLUSTER"\nha_sn_custom="HACUSTOM"\n'}


@pytest.mark.parametrize("xa, extra, serial", [
    ('"yes"', HA_FILES, "HA2030CLUSTER"),        # the cluster's, not the custom one
    ('"Yes"', HA_FILES, SERIAL),                  # only the exact "yes" counts
    ('"yes"', {"/tmp/.dualhead": ""}, None),      # dual-head without HA: no serial at all
    ('"no"', {"/tmp/.dualhead": ""}, SERIAL),
    ('"yes"', {}, SERIAL),
    (None, HA_FILES, SERIAL),
], ids=["xa-ha", "Xa-ha", "xa-dualhead", "no-xa-dualhead", "xa-single", "no-key-ha"])
def test_serial_the_vault_is_bound_to(make_device, probe, xa, extra, serial):
    files = dict(extra)
    if xa is not None:
        files[DEFAULTS] = f'support_ha="yes"\nsupport_xa={xa}\n'
    dev = make_device(files=files, kernel={"vesk_custom_serial": "CUSTOM0001"})
    out, r = run_probe(dev, probe, "serial", "nonce", "key", "legacykey")
    if serial is None:
        assert out == {"serial": "fail", "nonce": "fail", "key": "fail", "legacykey": "fail"}
    else:
        assert out["serial"] == b2(serial.encode(), 16).hex()
        assert out["nonce"] == b2(serial.encode(), 24).hex()
        assert "fail" not in (out["key"], out["legacykey"])


# ---- the hook -----------------------------------------------------------------------------------

def test_legacy_vault_is_migrated_once(make_device, updater_bin, probe):
    legacy = seal(make_device, probe, "legacy")
    dev = vault_device(make_device, updater_bin, legacy)

    r = dev.run([UPDATER, "-k", "pre"], timeout=60)
    assert r.rc == 0
    assert logs(r) == [EXEC_23722, EXEC_25000]
    state = vault_state(dev, probe)
    assert re.fullmatch(r"mode=0400 size=512 ino=\d+", state[f"stat={VAULT}"]), state
    assert state["plain=current"] == CONTENT.hex()     # the same content, now the current key
    assert state["plain=legacy"] == "fail"
    assert state["ls=/tmp/bootmnt"] == "Sone.9,lost+found"
    assert [p for p in LIBS if dev.exists(p)] == []
    assert [p for p in KEPT if dev.exists(p)] == KEPT
    sealed = dev.image(2).read("/Sone.9")

    # Second run: found current, nothing written, the libraries left alone.
    for p in LIBS:
        dev.write(p, "elf")
    r = dev.run([UPDATER, "-k", "pre"], timeout=60)
    assert r.rc == 0
    assert logs(r) == [EXEC_23722, (3, "updater_hook_pre_lib: new vault, skip update"), EXEC_25000]
    assert vault_state(dev, probe)[f"stat={VAULT}"] == state[f"stat={VAULT}"]   # same inode
    assert dev.image(2).read("/Sone.9") == sealed
    assert [p for p in LIBS + KEPT if dev.exists(p)] == LIBS + KEPT


ONE_MAC = {"vesk_mac_addresses": MACS[0] + "\n"}
SHORT_MAC = {"vesk_mac_addresses": MACS[0] + "\n" + MACS[1][:11] + "\n"}
NO_KEY = [(3, "fail to get key"), (3, "fail to get legacy key")]


@pytest.mark.parametrize("case", ["absent", "511 bytes", "513 bytes", "directory", "other hardware",
                                  "current key of other hardware", "fewer addresses than interfaces",
                                  "address of 11 digits", "dual head"])
def test_vault_that_cannot_be_migrated(make_device, updater_bin, probe, case):
    legacy = seal(make_device, probe, "legacy")
    other = {"vesk_serial": "2030OTHER0002"}
    vault, entry, kernel, files = legacy, None, None, None
    if case == "absent":
        vault = None
        lines = [(2, "unable to load the Vault (open), No such file or directory")]
    elif case in ("511 bytes", "513 bytes"):
        vault = legacy[:511] if case == "511 bytes" else legacy + b"\0"
        lines = [(2, "invalid Vault: st_size")]
    elif case == "directory":
        entry = Dir()
        lines = [(2, "invalid Vault: !S_ISREG")]
    elif case == "other hardware":
        vault = seal(make_device, probe, "legacy", kernel=other)
        lines = [(3, "fail to decrypt vault")]
    elif case == "current key of other hardware":
        vault = seal(make_device, probe, "current", kernel=other)
        lines = [(3, "fail to decrypt vault")]
    elif case == "fewer addresses than interfaces":
        kernel, lines = ONE_MAC, NO_KEY
    elif case == "address of 11 digits":
        kernel, lines = SHORT_MAC, NO_KEY
    else:
        files, lines = {DEFAULTS: 'support_xa="yes"\nsupport_dual_head="yes"\n'}, NO_KEY
    image = None
    if entry is not None:
        image = Image("ext2", 16384, {"Sone.9": entry})
    dev = vault_device(make_device, updater_bin, vault, kernel=kernel, files=files, image=image)
    before = dev.image(2).files()

    r = dev.run([UPDATER, "-k", "pre"], timeout=60)
    # The hook is soft: the failure is logged and the walk goes on.
    assert r.rc == 0
    assert logs(r) == [EXEC_23722, *lines, LOAD_FAILED, HOOK_FAILED, EXEC_25000]
    assert dev.image(2).files() == before
    assert [p for p in LIBS + KEPT if dev.exists(p)] == LIBS + KEPT


# ---- the rewrite and the boot lock --------------------------------------------------------------

LOCK_STEPS = ("flagpipe", "hook", "semval", "flagwrites", "mounted=/tmp/bootmnt")


@pytest.mark.parametrize("case, rc", [("legacy", 0), ("current", 0), ("absent", -1)])
def test_lock_released_after_the_hook(make_device, updater_bin, probe, case, rc):
    vault = None if case == "absent" else seal(make_device, probe, case)
    dev = vault_device(make_device, updater_bin, vault)
    out, _ = run_probe(dev, probe, *LOCK_STEPS)
    # One raise and one release of the install count; the semaphore free.
    assert out == {"flagpipe": "ok", "hook": str(rc), "semval": "1", "flagwrites": "10",
                   "mounted=/tmp/bootmnt": "none"}


def test_full_boot_partition_keeps_the_old_vault(make_device, updater_bin, probe):
    legacy = seal(make_device, probe, "legacy")
    full = Image("ext2", files={"Sone.9": File(legacy, 0o400)}, free_kib=0)
    dev = vault_device(make_device, updater_bin, image=full)
    out, r = run_probe(dev, probe, *LOCK_STEPS)
    assert out == {"flagpipe": "ok", "hook": "-1", "semval": "1", "flagwrites": "10",
                   "mounted=/tmp/bootmnt": "none"}
    assert logs(r) == [(2, "unable to flush the Vault (write), No space left on device"),
                       (3, "updater_hook_pre_lib: UpdateVeskPKIVaultKey fail (flush)")]
    # The old vault byte for byte, and no temporary file beside it.
    assert dev.image(2).listdir("/") == ["Sone.9", "lost+found"]
    assert dev.image(2).read("/Sone.9") == legacy
    assert [p for p in LIBS + KEPT if dev.exists(p)] == LIBS + KEPT


def test_unmountable_boot_partition_never_releases_the_lock_twice(make_device, updater_bin, probe):
    dev = vault_device(make_device, updater_bin, image=Image(None, 1024))
    out, r = run_probe(dev, probe, *LOCK_STEPS)
    # Five attempts, each raising the count once and lowering it once: the
    # unmounts between them and the closing one give back nothing.
    assert out == {"flagpipe": "ok", "hook": "-1", "semval": "1", "flagwrites": "1010101010",
                   "mounted=/tmp/bootmnt": "none"}
    mount_failed = (3, "boot/boot_lock: failed to mount boot device /dev/veskboot2 /tmp/bootmnt "
                       "(errno:22)")
    assert logs(r) == [mount_failed] * 5 + [
        (3, "updater_hook_pre_lib: UpdateVeskPKIVaultKey fail (open)")]


def test_stale_mount_is_cleared_before_the_second_attempt(make_device, updater_bin, probe):
    legacy = seal(make_device, probe, "legacy")
    dev = vault_device(make_device, updater_bin, legacy)
    out, r = run_probe(dev, probe, "devmount=/dev/veskboot2,/tmp/bootmnt", *LOCK_STEPS)
    # The first mount finds the partition busy on its own mount point and
    # releases the lock; the unmount clears the stale mount without a second
    # release; the second attempt mounts.
    assert out == {"devmount=/dev/veskboot2,/tmp/bootmnt": "0", "flagpipe": "ok", "hook": "0",
                   "semval": "1", "flagwrites": "1010", "mounted=/tmp/bootmnt": "none"}
    assert logs(r) == []
    assert vault_state(dev, probe)["plain=current"] == CONTENT.hex()
    assert [p for p in LIBS if dev.exists(p)] == []
