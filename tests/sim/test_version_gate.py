"""Version gates of an update run on an installed system: the package's and
the running system's identity, the tiers that send an old system to an
intermediate release first, the build comparison and the model identity, seen
through the exit status, the progress record, the message file, the update
log and the system log."""
import os
import re

import pytest

# The simulator and the package builder come with their own branches.
devsim = pytest.importorskip("devsim")
Package = pytest.importorskip("mkpkg").Package

PKG = "/volume1/upd@te"
MESSAGE = "/tmp/update.message"
PROGRESS = "/tmp/update.progress"
UPDATE_LOG = "/var/log/veskupdate.log"
MODEL = "vesk_x86_sim"


# "/sbin/sfdisk -l -uS -N<n> /dev/sda" of a disk whose system partition has
# room for any package here and whose data partition starts far beyond it.
SFDISK_SDA1 = "/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n"
SFDISK_SDA3 = "/dev/sda3       9437184 976568351 967131168 fd Linux raid autodetect\n"


def standin_disk(dev):
    dev.standin("/sbin/sfdisk", stdout=SFDISK_SDA1,
                match=[(r"-N3\b", devsim.Reply(stdout=SFDISK_SDA3))])


def system_files(major=6, minor=2, build=25556, phase=0, product="6.2", unique=MODEL,
                 version=None, info=None):
    """The running system's settings and VERSION files."""
    if version is None:
        version = (f'majorversion="{major}"\nminorversion="{minor}"\nbuildphase="{phase}"\n'
                   f'buildnumber="{build}"\n')
        if product is not None:
            version += f'productversion="{product}"\n'
    if info is None:
        info = f'unique="{unique}"\nos_name="VOS"\n'
    files = {}
    if version is not False:
        files["/etc.defaults/VERSION"] = version
    if info is not False:
        files["/etc.defaults/veskinfo.conf"] = info
    return files


def make_update_device(make_device, updater_bin, pkg, **system):
    # The root partition takes the recovery copy of every run.
    dev = make_device(boot=devsim.default_boot(), volumes={"/volume1": devsim.Volume()},
                      blockdevs={"/dev/sda1": devsim.Image("ext4", 16384)},
                      files=system_files(**system))
    standin_disk(dev)
    # The boot partition and staging are not what is looked at here.
    pkg.marker("noflashupdate")
    pkg.write(os.path.join(dev.host_path("/volume1"), "upd@te"), updater=updater_bin)
    return dev


def run_update(dev):
    return dev.run([f"{PKG}/updater"], cwd="/")


def util_lines(r):
    """Messages of the version and package readers, "updater_util:<line> " cut."""
    out = []
    for rec in r.logs:
        m = re.match(r"updater_util:\d+ (.*)", rec.message, re.S)
        if m:
            assert rec.priority == 3, rec
            out.append(m.group(1))
    return out


def progress(dev):
    return dev.read_text(PROGRESS)


def update_log_texts(dev):
    """The texts of the update log lines, the time stamp checked and cut."""
    out = []
    for line in dev.read_text(UPDATE_LOG).splitlines():
        m = re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t(.*)", line)
        assert m, line
        out.append(m.group(1))
    return out


@pytest.mark.parametrize("major, minor, build, text", [
    (6, 1, 7320, "Please upgrade to VOS 6.0-7321 first."),
    (5, 0, 5565, "Please upgrade to VOS 6.0-7321 first."),
    (5, 0, 5564, "Please upgrade to VOS 5.2-5565 first."),
    (4, 99, 4500, "Please upgrade to VOS 5.0 first."),
    (4, 2, 3000, "Please upgrade to VOS 4.3 first."),
    (2, 0, 1000, "Please upgrade to VOS 2.1 first."),
], ids=["6.1-7320", "5.0-5565", "5.0-5564", "4.99", "4.2", "2.0"])
def test_old_running_system_is_sent_to_an_intermediate_release(make_device, updater_bin, major,
                                                               minor, build, text):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962),
                             major=major, minor=minor, build=build)
    r = run_update(dev)
    assert r.rc == 20, r.stderr_text
    assert dev.read_text(MESSAGE) == f'extramsg="{text}"\n'
    assert progress(dev).startswith("A:-20:      ")
    assert util_lines(r) == [f"orgVOSVersion={major * 100 + minor % 100}"]
    assert update_log_texts(dev) == ["Start of the update...",
                                     "Failed to accomplish the update! (errno = 20)"]


def test_build_7321_passes_the_tiers_and_logs_the_upgrade(make_device, updater_bin):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962),
                             major=6, minor=0, build=7321, phase=3, product=None)
    r = run_update(dev)
    assert util_lines(r) == ["orgBuildNumber = 7321, newBuildNumber=42962"]
    assert update_log_texts(dev)[:2] == ["Start of the update...",
                                         "Upgrade from version 6.0.3.7321 to version 7.1.42962"]
    assert not dev.exists(MESSAGE)
    assert not any("fail to analyze" in m for m in r.log_messages())


def test_product_version_names_the_running_system(make_device, updater_bin):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962),
                             build=25556, product="6.2.4")
    run_update(dev)
    assert update_log_texts(dev)[1] == "Upgrade from version 6.2.4.25556 to version 7.1.42962"


def test_buildphase_that_is_not_a_number_shows_as_0(make_device, updater_bin):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962),
                             build=25556, phase="GM", product=None)
    run_update(dev)
    assert update_log_texts(dev)[1] == "Upgrade from version 6.2.0.25556 to version 7.1.42962"


@pytest.mark.parametrize("pkg_build", [25556, 25555])
def test_package_not_newer_than_the_running_system(make_device, updater_bin, pkg_build):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=pkg_build),
                             build=25556)
    r = run_update(dev)
    assert r.rc == 10
    assert util_lines(r) == [f"orgBuildNumber = 25556, newBuildNumber={pkg_build}"]
    assert progress(dev).startswith("A:-10:      ")
    assert not dev.exists(MESSAGE)
    assert update_log_texts(dev) == ["Start of the update...",
                                     "Failed to accomplish the update! (errno = 10)"]


def test_package_for_another_model_is_refused_after_the_gate(make_device, updater_bin):
    dev = make_update_device(make_device, updater_bin,
                             Package(buildnumber=42962, unique="vesk_x86_other"), build=25556)
    r = run_update(dev)
    assert r.rc == 12
    assert util_lines(r) == ["orgBuildNumber = 25556, newBuildNumber=42962",
                             f"Org Unique = [{MODEL}], New Unique=[vesk_x86_other]"]
    # The gate passed first and said so.
    assert update_log_texts(dev) == ["Start of the update...",
                                     "Upgrade from version 6.2.25556 to version 7.1.42962",
                                     "Failed to accomplish the update! (errno = 12)"]
    assert progress(dev).startswith("A:-12:      ")


@pytest.mark.parametrize("major, pkg_major, want", [
    (1, 7, "orgMajorVersion=1, patch version: 7"),
    (6, 1, "orgMajorVersion=6, patch version: 1"),
])
def test_major_version_below_2(make_device, updater_bin, major, pkg_major, want):
    dev = make_update_device(make_device, updater_bin,
                             Package(buildnumber=42962, majorversion=pkg_major),
                             major=major, minor=5, build=25556)
    r = run_update(dev)
    assert r.rc == 13
    assert util_lines(r) == [want]
    assert not dev.exists(MESSAGE)


def test_second_refusal_replaces_the_message(make_device, updater_bin):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962),
                             major=4, minor=2, build=3000)
    dev.write(MESSAGE, 'extramsg="Please upgrade to VOS 2.1 first."\nother="kept"\n')
    assert run_update(dev).rc == 20
    assert dev.read_text(MESSAGE) == ('extramsg="Please upgrade to VOS 4.3 first."\n'
                                      'other="kept"\n')


# --- the package's VERSION --------------------------------------------------

GOOD_VERSION = ('unique="vesk_x86_sim"\nmajorversion="7"\nminorversion="1"\nbuildphase="0"\n'
                'productversion="7.1"\nbuildnumber="42962"\nextractsize="300"\n'
                'packageextractsize="0"\nindexdbextractsize="0"\nveskhdpackimgextractsize="0"\n')


def with_line(key, line):
    """GOOD_VERSION with the line of key replaced by line ("" drops it)."""
    out = []
    for ln in GOOD_VERSION.splitlines():
        if ln.startswith(key + "="):
            if line:
                out.append(line)
        else:
            out.append(ln)
    return "\n".join(out) + "\n"


THE_FILE = f"the file [{PKG}/VERSION]"


@pytest.mark.parametrize("make, rc, lines", [
    (lambda p, d: p.no_version(), 7, [THE_FILE]),
    (lambda p, d: p.raw_version(b""), 7, [THE_FILE]),
    (lambda p, d: (p.no_version(), d.append(("dir", None))), 7, [THE_FILE]),
    (lambda p, d: (p.no_version(), d.append(("link", "VERSION.gone"))), 7, [THE_FILE]),
    (lambda p, d: (p.raw_version(GOOD_VERSION), d.append(("mode", 0o044))), 7, [THE_FILE]),
    (lambda p, d: p.raw_version(with_line("unique", 'unique="' + "u" * 129 + '"')), 9, []),
    (lambda p, d: p.raw_version(with_line("unique", "")), 9, []),
    (lambda p, d: p.raw_version(with_line("majorversion", "majorversion=00007")), 7,
     ["Fail to read new major version"]),
    (lambda p, d: p.raw_version(with_line("majorversion", "majorversion=x")), 7,
     [f"bad buildnumber or version of patch in [{PKG}/VERSION]: 42962, x, 1"]),
    (lambda p, d: p.raw_version(with_line("buildnumber", 'buildnumber="0"')), 7,
     [f"bad buildnumber or version of patch in [{PKG}/VERSION]: 0, 7, 1"]),
    (lambda p, d: p.raw_version(with_line("buildnumber", "buildnumber=429620000")), 7,
     ["Fail to read new build number"]),
    (lambda p, d: p.raw_version(with_line("extractsize", "")), 7, ["Fail to get patch size"]),
    (lambda p, d: p.raw_version(with_line("veskhdpackimgextractsize",
                                          "veskhdpackimgextractsize=" + "1" * 128)), 7,
     ["Fail to get veskhdpack size"]),
], ids=["missing", "empty", "directory", "dangling-link", "not-owner-readable",
        "unique-too-long", "unique-missing", "major-too-long", "major-not-a-number",
        "build-0", "build-too-long", "size-missing", "size-too-long"])
def test_bad_package_version(make_device, updater_bin, make, rc, lines):
    pkg = Package()
    after = []
    make(pkg, after)
    dev = make_update_device(make_device, updater_bin, pkg)
    for what, arg in after:
        if what == "dir":
            dev.mkdir(f"{PKG}/VERSION")
        elif what == "link":
            dev.symlink(arg, f"{PKG}/VERSION")
        elif what == "mode":
            os.chmod(os.path.join(dev.host_path(PKG), "VERSION"), arg)
    r = run_update(dev)
    assert r.rc == rc, r.stderr_text
    assert util_lines(r) == lines
    assert progress(dev).startswith(f"A:-{rc}:      ")
    assert update_log_texts(dev) == ["Start of the update...",
                                     f"Failed to accomplish the update! (errno = {rc})"]


def test_quoted_blank_and_repeated_values_are_read_as_the_file_format_says(make_device,
                                                                         updater_bin):
    version = (with_line("buildnumber", '  buildnumber =  "42962"  ')
               + 'buildnumber="1"\nproductversion="9.9"\n')
    dev = make_update_device(make_device, updater_bin, Package().raw_version(version))
    r = run_update(dev)
    assert util_lines(r) == ["orgBuildNumber = 25556, newBuildNumber=42962"]
    assert update_log_texts(dev)[1] == "Upgrade from version 6.2.25556 to version 7.1.42962"


# --- the running system's identity --------------------------------------------

@pytest.mark.parametrize("system, rc, lines", [
    (dict(info=False), 8, ["fail to read company in ///etc.defaults/veskinfo.conf"]),
    (dict(info='os_name="VOS"\n'), 8, ["fail to read company in ///etc.defaults/veskinfo.conf"]),
    (dict(version=False), 6, ["fail to read major version in ///etc.defaults/VERSION"]),
    (dict(version='majorversion="6"\nminorversion="2"\nbuildphase="0"\n'), 6,
     ["fail to read buildnumber in ///etc.defaults/VERSION"]),
    (dict(major=0, minor=99), 6,
     ["bad buildnumber or version of system in [/]: 25556, 0, 99"]),
    (dict(product="6." + "2" * 32), 0,
     ["fail to read porduct version in ///etc.defaults/VERSION",
      "orgBuildNumber = 25556, newBuildNumber=42962"]),
], ids=["no-settings", "no-unique", "no-version", "no-buildnumber", "major-0",
        "product-too-long"])
def test_running_system_identity(make_device, updater_bin, system, rc, lines):
    dev = make_update_device(make_device, updater_bin, Package(buildnumber=42962), **system)
    r = run_update(dev)
    assert util_lines(r) == lines
    if rc:
        assert r.rc == rc
        assert progress(dev).startswith(f"A:-{rc}:      ")
    else:
        # A product version that cannot be read leaves the numbers to name the system.
        assert update_log_texts(dev)[1] == "Upgrade from version 6.2.0.25556 to version 7.1.42962"
