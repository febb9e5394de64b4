"""Checksum lists inside a simulated device: the check of a directory with
the device's "cksum -o 3", the one-entry list of a staged file, sub-lists,
and hostile lists. Lists with correct sample fields come from
tests/sim/helpers/cksum_list."""
import os
import re
import shlex
import subprocess

import pytest

from devsim import Dir, File, Image, Reply, Symlink
from support import built

CHECK_TAG = "lib/cksum/cksum_check_dir"
MISMATCH, OPEN, READ, STAT, SYSTEM, OFFSET = "0x3800", "0x0900", "0x0A00", "0x2700", "0x8100", "0x3200"
# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "boot_probe"


@pytest.fixture
def make_list(tmp_path):
    """make_list({name: bytes | Symlink}, names=None, trailer=False) -> the
    text of a correct list for those files."""
    prog = built("cksum_list")
    count = [0]

    def make(files, names=None, trailer=False):
        count[0] += 1
        d = tmp_path / f"list{count[0]}"
        d.mkdir()
        for name, content in files.items():
            p = d / name
            p.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, Symlink):
                os.symlink(content.target, p)
            else:
                p.write_bytes(content)
        argv = [prog] + (["--trailer"] if trailer else []) + [str(d)] + list(names or [])
        subprocess.run(argv, check=True)
        return (d / "checksum.vesk").read_text()

    return make


def results(r):
    return [line.split(" ", 1)[1] for line in r.stdout_text.splitlines()]


def run(dev, probe, *args):
    r = dev.run([probe, *args])
    assert r.rc == 0, r.describe() + r.stderr_text
    return r


def check_logs(r):
    return [m for m in r.log_messages() if m.startswith(CHECK_TAG + ":")]


IMAGES = {"zImage": b"K" * 5000 + b"kernel", "rd.gz": b"\x1f\x8b" + bytes(range(256)) * 8,
          "vendor": b"v", "grub_cksum.vesk": b"123 8 zImage\n"}


@pytest.mark.parametrize("node, fs, mount", [(2, "ext2", "bootmount"), (1, "vfat", "factorymount")])
def test_boot_partition_verifies_against_its_list(make_device, probe, make_list, node, fs, mount):
    files = dict(IMAGES, **{"checksum.vesk": make_list(IMAGES).encode()})
    dev = make_device(boot={node: Image(fs, 16384, files)})
    r = run(dev, probe, mount, "verify=/tmp/bootmnt", "check=/tmp/bootmnt,strict",
            mount.replace("mount", "unmount"))
    assert results(r) == ["0", "0", MISMATCH, "0"]
    assert [m for m in r.log_messages() if "fail to copy checksum file" in m] == []
    calls = [c.argv[1:] for c in dev.calls("/usr/bin/cksum")]
    assert calls[:4] == [["-o", "3", f"/tmp/bootmnt/{n}"] for n in sorted(IMAGES)]


def test_trailer_makes_the_strict_check_pass(make_device, probe, make_list):
    lst = make_list(IMAGES, trailer=True)
    assert re.search(r"^# Veskcksum 7070 \d+ \d+\n\Z", lst, re.M)
    dev = make_device(files={f"/pkg/{n}": c for n, c in IMAGES.items()} |
                      {"/pkg/checksum.vesk": lst})
    r = run(dev, probe, "check=/pkg,strict", "check=/pkg", "verify=/pkg")
    assert results(r) == ["0x0000", "0x0000", "0"]


def test_failed_verification_logs_once(make_device, probe, make_list):
    lst = make_list(IMAGES)
    dev = make_device(files={f"/pkg/{n}": c for n, c in IMAGES.items()} |
                      {"/pkg/checksum.vesk": lst, "/pkg/zImage": b"K" * 5000 + b"kernex"})
    r = run(dev, probe, "verify=/pkg", "verify=", "verify=/nolist")
    assert results(r) == ["-1", "-1", "-1"]
    msgs = [m for m in r.log_messages() if "fail to copy checksum file" in m]
    assert len(msgs) == 3
    assert all(re.fullmatch(r"lib/cksum/boot_verify_patch\(\d+\): fail to copy checksum file\.", m)
               for m in msgs), msgs


def test_hostile_lists(make_device, probe, make_list):
    good = make_list({"zImage": IMAGES["zImage"]}).rstrip("\n")
    outside = make_list({"x": b"outside bytes"}).split(" ")
    sibling = " ".join(outside[:2] + ["../bootmnt2/x"] + outside[3:]).rstrip("\n")
    # not /tmp/x: a clone of the sources may live there, and devices show it
    climb = " ".join(outside[:2] + ["../outside.img"] + outside[3:]).rstrip("\n")
    escape = make_list({"escape": Symlink("../bootmnt2/x")}).rstrip("\n")
    crc, size, name, pos, total = good.split(" ")
    cases = {
        "good": (good + "\n", "0x0000", []),
        "good without final newline": (good, "0x0000", []),
        "climbs out through ..": (climb + "\n", MISMATCH, ["Realpath is not compatible with input path"]),
        "sibling sharing the prefix": (good + "\n" + sibling + "\n", MISMATCH,
                                       ["Realpath is not compatible with input path"]),
        "link out of the directory": (good + "\n" + escape + "\n", MISMATCH,
                                      ["Realpath is not compatible with input path"]),
        "line of 600 characters": (good + " " * (600 - len(good)) + "\n", MISMATCH, []),
        "trailer in the wrong case": (f"{good}\n# veskcksum {size} {pos} {total}\n", MISMATCH, []),
        "trailer with wrong totals": (f"{good}\n# Veskcksum {size} {pos} {int(total) + 1}\n",
                                      MISMATCH, []),
        "trailer with right totals": (f"{good}\n# Veskcksum {size} {pos} {total}\n", "0x0000", []),
        "trailer only": ("# Veskcksum 0 0 0\n", MISMATCH, []),
        "missing field": (f"{crc} {size} {name} {pos}\n", MISMATCH, []),
        "empty line": (good + "\n\n", MISMATCH, []),
        "missing file": (good.replace("zImage", "zImagf") + "\n", MISMATCH,
                         ["Failed to get realpath[0x"]),
    }
    files = {"/tmp/bootmnt/zImage": IMAGES["zImage"], "/tmp/bootmnt2/x": b"outside bytes",
             "/tmp/outside.img": b"outside bytes",
             "/tmp/bootmnt/escape": Symlink("../bootmnt2/x")}
    for i, label in enumerate(cases):
        files[f"/lists/{i}"] = cases[label][0]
    dev = make_device(files=files)
    # One run per list: the check reads the list from the directory.
    for i, label in enumerate(cases):
        want_code, want_logs = cases[label][1], cases[label][2]
        r = dev.run(["/bin/sh", "-c", f"cp /lists/{i} /tmp/bootmnt/checksum.vesk && "
                     f"exec {shlex.quote(probe)} check=/tmp/bootmnt"])
        assert r.rc == 0, r.stderr_text
        assert results(r) == [want_code], label
        logs = check_logs(r)
        assert len(logs) == len(want_logs), (label, logs)
        for got, want in zip(logs, want_logs):
            assert re.fullmatch(rf"{CHECK_TAG}:\d+ " + re.escape(want) + r".*", got), (label, got)


def test_changed_files(make_device, probe):
    data = bytes(range(100))
    dev = make_device(files={"/d/data": data})
    # Sample positions recorded by hand: size 100 plus offsets 0 and 10.
    r = run(dev, probe, "sample=/d/data,100", "sample=/d/data,110")
    assert results(r) == [f"0 0 {0 + 1 + 2 + 3} 100", f"0 10 {10 + 11 + 12 + 13} 100"]
    crc_line = dev.run(["/usr/bin/cksum", "-o", "3", "data"], cwd="/d").stdout_text.split(" ")
    at0 = f"{crc_line[0]} 100 data 100 6\n"
    at10 = f"{crc_line[0]} 100 data 110 46\n"
    cases = [("unchanged", at0, data, "0x0000"),
             ("shrank, sample still readable", at0, data[:50], MISMATCH),
             ("shrank below the sample", at10, data[:50], READ),
             ("grew past the recorded position", at10, data * 2, OFFSET),
             ("same size, other bytes", at0, bytes(100), MISMATCH)]
    for label, lst, content, want in cases:
        dev.write("/d/checksum.vesk", lst)
        dev.write("/d/data", content)
        r = run(dev, probe, "check=/d")
        assert results(r) == [want], label


def test_special_files_and_the_temporary_file(make_device, probe, make_list):
    files = {"a": b"abc", "empty": b"", "link": Symlink("a")}
    lst = make_list(files)
    assert "0 1 link 1 " in lst and re.search(r"^\d+ 0 empty 0 2767$", lst, re.M)
    dev = make_device(files={"/d/a": b"abc", "/d/empty": b"", "/d/link": Symlink("a"),
                             "/etc/victim": "keep me\n", "/tmp/cksum.tmp": Symlink("/etc/victim")})
    r = dev.run(["/bin/sh", "-c", f"mkfifo /d/pipe && printf '%s0 0 pipe 51 1824\\n' '{lst}' "
                 f"> /d/checksum.vesk && exec {shlex.quote(probe)} check=/d"])
    assert r.rc == 0, r.stderr_text
    assert results(r) == ["0x0000"]
    assert dev.read_text("/etc/victim") == "keep me\n"
    # Made afresh as a file of its own; the last entry's fixed line stays.
    assert not os.path.islink(dev.host_path("/tmp/cksum.tmp"))
    assert dev.read_text("/tmp/cksum.tmp") == "0 0\n"


def test_write_entry_for_a_staged_archive(make_device, probe):
    dev = make_device(volumes={"/volume1": None},
                      files={"/volume1/VeskUpgrade.tar": b"T" * 70000,
                             "/volume1/checksum.vesk": "stale 1 2 3 4\nstale\n"})
    r = run(dev, probe, "writeentry=/volume1/VeskUpgrade.tar", "check=/volume1")
    assert results(r) == ["1", "0x0000"]
    lst = dev.read_text("/volume1/checksum.vesk")
    m = re.fullmatch(r"(\d+) 70000 VeskUpgrade.tar (\d+) (\d+)\n", lst)
    assert m, lst
    assert 70000 <= int(m.group(2)) <= 70000 + 69996 and int(m.group(3)) == 4 * ord("T")
    assert dev.calls("/usr/bin/cksum")[0].argv[1:] == ["-o", "3", "VeskUpgrade.tar"]
    assert dev.calls("/usr/bin/cksum")[0].cwd == "/volume1"
    assert any(re.fullmatch(r"lib/cksum/cksum_write_entry:\d+ checksum of "
                            r"/volume1/VeskUpgrade.tar is written", m) for m in r.log_messages())


@pytest.mark.parametrize("reply, log", [
    (Reply("1 70000 VeskUpgrade.tar\n", rc=1), "cksum of VeskUpgrade.tar failed, status 256"),
    (Reply("1 70000 VeskUpgrade.tar"), "cksum printed no complete line for VeskUpgrade.tar"),
    (Reply(""), "cksum printed no complete line for VeskUpgrade.tar"),
], ids=["exit 1", "no newline", "no output"])
def test_write_entry_refuses_what_cksum_did_not_vouch_for(make_device, probe, reply, log):
    dev = make_device(volumes={"/volume1": None},
                      files={"/volume1/VeskUpgrade.tar": b"T" * 100,
                             "/volume1/checksum.vesk": "old\n"})
    dev.standin("/usr/bin/cksum", **{k: v for k, v in reply.items() if k != "rc"}, rc=reply["rc"])
    r = run(dev, probe, "writeentry=/volume1/VeskUpgrade.tar")
    assert results(r) == ["0"]
    assert dev.read_text("/volume1/checksum.vesk") == "old\n"
    msgs = [m for m in r.log_messages() if m.startswith("lib/cksum/cksum_write_entry:")]
    assert len(msgs) == 1 and msgs[0].endswith(" " + log), msgs


def test_sub_lists_are_cut_into_fresh_files(make_device, probe):
    src = ("1 2 zImage 3 4\n5 6 rd.gz 7 8\n9 10 RD.GZ 11 12\n13 14 rdXgz 15 16\n"
           "17 18 hda1.tgz 19 20\n")
    dev = make_device(files={"/pkg/checksum.vesk": src, "/etc/victim": "keep me\n",
                             "/tmp/checksum.vesk.tmp": Symlink("/etc/victim")})
    r = run(dev, probe, "sublist=/tmp/checksum.vesk.tmp",
            "subappend=zImage,/pkg/checksum.vesk,/tmp/checksum.vesk.tmp",
            "subappend=rd.gz,/pkg/checksum.vesk,/tmp/checksum.vesk.tmp",
            "subappend=vender,/pkg/checksum.vesk,/tmp/checksum.vesk.tmp",
            "subappend=zImage,/pkg/checksum.vesk,/tmp/checksum.vesk.recover")
    assert results(r) == ["0", "0", "0", "1", "-1"]
    assert dev.read_text("/etc/victim") == "keep me\n"
    assert dev.read_text("/tmp/checksum.vesk.tmp") == (
        "1 2 zImage 3 4\n5 6 rd.gz 7 8\n9 10 RD.GZ 11 12\n13 14 rdXgz 15 16\n")
    assert not dev.exists("/tmp/checksum.vesk.recover")
