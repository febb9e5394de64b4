"""Helpers of the updater's simulator tests: a device with an installed
system, a package put where the upgrade flow unpacks it, runs of the real
binary, and readers of what a run reports.

    dev = system(make_device, build=42000)
    put_package(dev, Package(buildnumber=42962), updater_bin)
    r = run_updater(dev)
    r.rc, progress(dev), update_log(dev), messages(r)
"""
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import devsim  # noqa: E402
from mkpkg import Package  # noqa: E402,F401  (re-exported for the tests)
from support import read_file, scratch_dir  # noqa: E402

UNIQUE = "vesk_x86_sim"
PKG_DIR = "/volume1/upd@te"
PROGRAM = PKG_DIR + "/updater"
START_DIR = "/root/start"
DONE = "Congratulations!! The update has been completed!! Do configupdate when next bootup."
LOG_ERR, LOG_INFO, LOG_DEBUG = 3, 6, 7


def version_text(build, major=7, minor=1, phase=0, product="7.1", extra=""):
    text = (f'majorversion="{major}"\nminorversion="{minor}"\nbuildphase="{phase}"\n'
            f'buildnumber="{build}"\n')
    if product is not None:
        text += f'productversion="{product}"\n'
    return text + extra


# "/sbin/sfdisk -l -uS -N1 /dev/sda": a system partition of 2.4 GiB; "-N3":
# the data partition, which starts far beyond it.
SFDISK_SDA1 = "/dev/sda1          2048   4982527   4980480 fd Linux raid autodetect\n"
SFDISK_SDA3 = "/dev/sda3       9437184 976568351 967131168 fd Linux raid autodetect\n"


CCCINFO = "/usr/vesk/etc/ccc/cccinfo.conf"

# The boot partition of an installed system: the images the update backs up
# and replaces.
OLD_BOOT_FILES = {
    "zImage": b"old kernel " * 3000,
    "rd.gz": b"old ramdisk " * 3000,
    "grub_cksum.vesk": b"old grub list\n",
    "checksum.vesk": b"old boot list\n",
}


def old_boot(files=None):
    """Both boot partitions, the boot partition holding the given files
    (the old images by default)."""
    return {1: devsim.Image("vfat", 32768, label="FACTORY"),
            2: devsim.Image("ext2", 32768, dict(OLD_BOOT_FILES if files is None else files))}


def root_partition(files=None):
    """The installed system's root partition "/dev/sda1" (the recovery copy
    goes to its "/.vesk/patch")."""
    return devsim.Image("ext4", 32768, files or {})


def system(make_device, build=42000, *, installer=False, unique=UNIQUE, version=None,
           veskinfo="", ccc="no", files=None, volumes=None, disk_files=None, **kw):
    """A device with a system of the given build: an installed system (with
    /initrd), or the installer environment (installer=True) whose disk holds
    the root partition /dev/sda1 with disk_files (no system by default).
    ccc is the VM cluster service's "runccc" setting (None: no settings)."""
    if installer:
        kw.setdefault("blockdevs", {"/dev/sda1": devsim.Image("ext4", 16384, disk_files or {})})
    else:
        kw.setdefault("blockdevs", {"/dev/sda1": root_partition()})
    kw.setdefault("boot", old_boot())
    all_files = {
        "/etc.defaults/VERSION": version if version is not None else version_text(build),
        "/etc.defaults/veskinfo.conf": f'unique="{unique}"\n' + veskinfo,
        START_DIR: devsim.Dir(),
    }
    if ccc is not None:
        all_files[CCCINFO] = f'runccc="{ccc}"\n'
    all_files.update(files or {})
    dev = make_device(volumes=volumes if volumes is not None else {"/volume1": devsim.Volume()},
                      files=all_files, installed=not installer, **kw)
    dev.standin("/sbin/sfdisk", stdout=SFDISK_SDA1,
                match=[(r"-N3\b", devsim.Reply(stdout=SFDISK_SDA3))])
    return dev


def put_package(dev, pkg, updater_bin, dest=PKG_DIR):
    """Writes the package into the device at dest, the updater binary as its
    program file."""
    with scratch_dir(dev.dir) as tmp:
        pkg.write(os.path.join(tmp, "pkg"), updater=updater_bin)
        copy_tree(dev, os.path.join(tmp, "pkg"), dest)
    return dest


def copy_tree(dev, host_dir, dest):
    dev.mkdir(dest)
    for name in sorted(os.listdir(host_dir)):
        src = os.path.join(host_dir, name)
        st = os.lstat(src)
        if stat.S_ISLNK(st.st_mode):
            dev.symlink(os.readlink(src), f"{dest}/{name}")
        elif stat.S_ISDIR(st.st_mode):
            copy_tree(dev, src, f"{dest}/{name}")
        else:
            dev.install(src, f"{dest}/{name}")


# Preloaded into the updater's runs: sleep() returns at once, so the fixed
# waits of a run (the boot partition rests 5 seconds before every
# verification) do not make up most of the suite's time. Waits by poll or
# nanosleep (progress during decompression, stand-ins) are untouched.
FAST_SLEEP_SRC = """
unsigned int sleep(unsigned int seconds) { (void)seconds; return 0; }
"""
FAST_SLEEP_LIB = "/usr/lib/devsim-fast-sleep.so"


def fast_sleep_lib(session):
    """The preload library, compiled once per session into its cache."""
    out = os.path.join(session.cache, "fast-sleep.so")
    if not os.path.exists(out):
        src = out[:-3] + ".c"
        with open(src, "w") as f:
            f.write(FAST_SLEEP_SRC)
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out + ".part", src], check=True)
        os.rename(out + ".part", out)
    return out


def fast_sleep_env(dev, env=None):
    """env for a run whose sleep() calls return at once."""
    if not dev.exists(FAST_SLEEP_LIB):
        dev.install(fast_sleep_lib(dev.session), FAST_SLEEP_LIB)
    # The drivers that start the updater from inside the device pass this
    # environment on as it is: the sanitizers' options go with it.
    return dev.sanitizer_env(dict(env or {}, LD_PRELOAD=FAST_SLEEP_LIB))


def run_updater(dev, *args, program=PROGRAM, cwd=START_DIR, env=None, timeout=60, argv0=None,
                real_sleep=False):
    """Runs the updater in the device from cwd; argv0 replaces the command's
    first word (the program is then found through PATH). Its sleep() calls
    return at once unless real_sleep."""
    if not real_sleep:
        env = fast_sleep_env(dev, env)
    if argv0 is not None:
        path = os.path.dirname(program) + ":/usr/sbin:/usr/bin:/sbin:/bin"
        env = dict(env or {}, PATH=path)
        cmd = [argv0, *args]
    else:
        cmd = [program, *args]
    return dev.run(cmd, cwd=cwd, env=env, timeout=timeout)


def progress(dev):
    """The bytes of /tmp/update.progress, or None when it does not exist."""
    return read_file("/tmp/update.progress", dev, binary=True, missing=None)


def record(step, value, width):
    """A progress file holding the record (step, value) over a longer one:
    the record and then blanks up to width bytes."""
    text = f"{step}:{value}:      "
    return (text + " " * (width - len(text))).encode()


_STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t")


def update_log(dev):
    """The texts of the update log's lines; each line must carry its time stamp."""
    out = []
    for line in read_file("/var/log/veskupdate.log", dev, missing="").splitlines():
        m = _STAMP.match(line)
        assert m, f"update log line without time stamp: {line!r}"
        out.append(line[m.end():])
    return out


_PREFIX = re.compile(r"^(updater|updater_util|factory|bios|redboot|lib/cksum/cksum_write_entry):\d+ ")


def messages(result, tag="updater"):
    """(priority, module, text) of every system-log message of the updater,
    with the source line numbers taken out."""
    out = []
    for rec in result.logs:
        if rec.tag != tag:
            continue
        m = _PREFIX.match(rec.message)
        if m:
            out.append((rec.priority, m.group(1), rec.message[m.end():]))
        else:
            out.append((rec.priority, "", rec.message))
    return out


_HOOK_LINE = re.compile(r"^(updater_hook|updater_hook_pre_lib|updater_hook_post_lib|ccc):\d+ (.*)$")


def hook_logs(r):
    """"<module>: <text>" of every message of the hooks and the cluster code,
    line numbers left out; all of them are errors."""
    out = []
    for rec in r.logs:
        m = _HOOK_LINE.match(rec.message)
        if m:
            assert rec.priority == 3, rec
            out.append(f"{m[1]}: {m[2]}")
    return out


def texts(result):
    """The texts of the updater's messages, without module and line."""
    return [t for _, _, t in messages(result)]


def sh(body):
    """A shell script for a stand-in or a package tool."""
    return "#!/bin/sh\n" + body.strip("\n") + "\n"
