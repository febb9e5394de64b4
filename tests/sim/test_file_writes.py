"""VLIBCFileSetKeyValue in a device, where the filesystem can refuse: a full
tmpfs or volume, a read-only bind mount, a target that is itself a mount
point. A failed rewrite leaves the old file as it was and no temporary file
behind; a successful one replaces the file by a new one with the old owner,
group and mode. The driver program is tests/sim/helpers/file_prog.cpp."""
import json
import os
import re
import shlex
import stat

import pytest

from devsim import Volume

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "file_prog"

OLD = b'# settings\na=1\nb = "two"\nb=dup\nc=3'        # no newline at the end
NEW = b"# settings\na=1\nb=9\nc=3"
LONG = b"#" + b"x" * 8000 + b"\n" + OLD               # more than one stdio buffer

# Lists a directory as {name: [mode, uid, gid, inode, content]}; the content
# of a regular file is given in hex.
SNAPSHOT = r"""
import json, os, stat, sys
d = sys.argv[1]
out = {}
for n in sorted(os.listdir(d)):
    p = os.path.join(d, n)
    st = os.lstat(p)
    data = open(p, "rb").read().hex() if stat.S_ISREG(st.st_mode) else None
    out[n] = [st.st_mode, st.st_uid, st.st_gid, st.st_ino, data]
print(json.dumps(out))
"""

OWNER = "chown 1234:5678 {f} && chmod 0640 {f}"

def full_tmpfs(name):
    return ("mkdir /mnt/t && mount -t tmpfs -o size=32k tmpfs /mnt/t && "
            f"cp /data/{name} /mnt/t/ && " + OWNER.format(f=f"/mnt/t/{name}")
            + " && (dd if=/dev/zero of=/mnt/t/fill bs=1k 2>/dev/null || true)")



FULL_VOLUME = OWNER.format(f="/volume1/conf")
RO_BIND = (OWNER.format(f="/data/conf")
           + " && mkdir /mnt/ro && mount --bind /data /mnt/ro && mount -o remount,bind,ro /mnt/ro")
# /data/conf as programs see it is /data/src; underneath lies another file
BIND_TARGET = (OWNER.format(f="/data/src")
               + " && mount --bind /data/src /data/conf")


def rewrite(dev, probe, setup, path, steps=()):
    """Runs `setup`, then file_prog's `set PATH b 9` (after `steps`) with
    umask 077, and returns the set line with the slot's source line cut off
    and the snapshots of the path's directory before and after."""
    dev.write("/usr/local/lib/snapshot.py", SNAPSHOT)
    d = os.path.dirname(path)
    snap = f"python3 /usr/local/lib/snapshot.py {shlex.quote(d)}"
    r = dev.run(f"set -e\n{setup}\numask 077\n{snap}\n"
                f"{shlex.join([probe, *steps, 'set', path, 'b', '9'])}\n{snap}\n", timeout=30)
    assert (r.rc, r.stderr_text) == (0, ""), r.stdout_text
    lines = r.stdout_text.splitlines()
    before, after = json.loads(lines[0]), json.loads(lines[-1])
    result = re.sub(r"(\[0x[0-9A-F]{4} \S+):\d+\]", r"\1]", lines[-2])
    assert r.logs == []   # the caller logs a failure, the library only records it
    return result, before, after


FAILURES = [
    # volume files, setup, path, error slot
    pytest.param(None, full_tmpfs("conf"), "/mnt/t/conf", "[0x0B00 file_set_key_value]",
                 id="full-tmpfs"),
    pytest.param(None, full_tmpfs("long"), "/mnt/t/long", "[0x0B00 file_set_key_value]",
                 id="full-tmpfs-long"),
    pytest.param(None, full_tmpfs("conf"), "/mnt/t/new", "[0x0B00 file_set_key_value]",
                 id="full-tmpfs-new"),
    pytest.param({"conf": OLD}, FULL_VOLUME, "/volume1/conf", "[0x0B00 file_set_key_value]",
                 id="full-volume"),
    pytest.param(None, RO_BIND, "/mnt/ro/conf", "[0x0900 file_set_key_value]", id="ro-bind"),
    pytest.param(None, RO_BIND, "/mnt/ro/new", "[0x0900 file_set_key_value]", id="ro-bind-new"),
    pytest.param(None, BIND_TARGET, "/data/conf", "[0x2800 file_set_key_value]",
                 id="bind-target"),
]


@pytest.mark.parametrize("volume,setup,path,slot", FAILURES)
def test_refused_rewrite_leaves_the_old_file_and_no_temporary_file(make_device, probe, volume,
                                                                    setup, path, slot):
    volumes = {"/volume1": Volume(volume, free_kib=0)} if volume else None
    dev = make_device(volumes=volumes, files={"/data/conf": OLD, "/data/long": LONG,
                                              "/data/src": OLD})
    bind = setup == BIND_TARGET
    if bind:
        dev.write("/data/conf", "under=1\n")
    result, before, after = rewrite(dev, probe, setup, path)
    assert result == f"set rc=-1 err={slot}"
    assert after == before   # names, owners, modes, inodes and bytes
    name = os.path.basename(path)
    if name == "new":
        assert name not in after
    else:
        mode, uid, gid, _, data = before[name]
        want = LONG if name == "long" else OLD
        assert (stat.S_IMODE(mode), uid, gid, bytes.fromhex(data)) == (0o640, 1234, 5678, want)
    # what stays on the device's own files after the run
    assert dev.listdir("/data") == ["conf", "long", "src"]
    assert dev.read("/data/conf") == (b"under=1\n" if bind else OLD)
    assert dev.read("/data/src") == OLD
    if volume:
        assert dev.read("/volume1/conf") == OLD
        assert dev.listdir("/volume1") == ["conf", "lost+found"]


def test_failed_chmod_of_the_new_file_leaves_the_old_one(make_device, probe):
    dev = make_device(files={"/data/conf": OLD})
    result, before, after = rewrite(dev, probe, OWNER.format(f="/data/conf"), "/data/conf",
                                    steps=["fail", "fchmod"])
    assert result == "set rc=-1 err=[0x0B00 file_set_key_value]"
    assert after == before and list(after) == ["conf"]
    assert dev.read("/data/conf") == OLD


@pytest.mark.parametrize("uid,gid,mode", [
    pytest.param(0, 0, 0o644, id="root-644"),
    pytest.param(1234, 5678, 0o640, id="user-640"),
    pytest.param(4321, 99, 0o4755, id="setuid-4755"),    # chown clears it: chmod must follow
    pytest.param(1000, 1000, 0o2710, id="setgid-2710"),
    pytest.param(0, 0, 0o1600, id="sticky-1600"),
    pytest.param(77, 88, 0o000, id="none-000"),
])
def test_rewrite_keeps_owner_group_and_mode(make_device, probe, uid, gid, mode):
    dev = make_device(files={"/data/conf": OLD})
    result, before, after = rewrite(
        dev, probe, f"chown {uid}:{gid} /data/conf && chmod {mode:o} /data/conf", "/data/conf")
    assert result == "set rc=1 err=[0x0000 (null)]"
    assert list(after) == ["conf"]
    st_mode, st_uid, st_gid, ino, data = after["conf"]
    assert (stat.S_IFMT(st_mode), stat.S_IMODE(st_mode), st_uid, st_gid) == \
        (stat.S_IFREG, mode, uid, gid)
    assert bytes.fromhex(data) == NEW
    assert ino != before["conf"][3]   # a new file renamed into place, not the old one rewritten
    assert dev.read("/data/conf") == NEW
