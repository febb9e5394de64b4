"""The recovery patch check of "updater -a": the recovery folder kept on the
system partition is checked against its list by the platform library."""
import re
import subprocess

import pytest

import devsim
from support import built

FILES = {"zImage": b"Z" * 3000, "rd.gz": b"\x1f\x8b" + b"r" * 900, "VERSION": b'buildnumber="42962"\n'}
VERIFY_LOG = r"lib/cksum/boot_verify_patch\(\d+\): fail to copy checksum file\."


@pytest.fixture
def recover_list(tmp_path):
    prog = built("cksum_list")
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    subprocess.run([prog, str(tmp_path)], check=True)
    return (tmp_path / "checksum.vesk").read_text()


def device(make_device, patch_files):
    files = {"/etc.defaults/VERSION": 'majorversion="7"\nminorversion="1"\nbuildnumber="42000"\n',
             "/etc.defaults/veskinfo.conf": 'unique="vesk_x86_sim"\n'}
    files.update({f"/tmpRoot/.vesk/patch/{n}": c for n, c in patch_files.items()})
    return make_device(boot=devsim.default_boot(), volumes={"/volume1": devsim.Volume()},
                       files=files)


def verify_logs(r):
    return [m for m in r.log_messages() if re.fullmatch(VERIFY_LOG, m)]


def test_intact_recovery_folder_passes(make_device, updater_bin, recover_list):
    dev = device(make_device, dict(FILES, **{"checksum.vesk": recover_list}))
    r = dev.run([updater_bin, "-a", "/tmpRoot"])
    assert r.rc == 0, r.describe() + r.stderr_text
    assert verify_logs(r) == []
    assert [c.argv[1:3] for c in dev.calls("/usr/bin/cksum")] == [["-o", "3"]] * len(FILES)


@pytest.mark.parametrize("change", [
    {"zImage": b"Z" * 2999 + b"z"},
    {"rd.gz": b"short"},
    {"checksum.vesk": None},
], ids=["changed byte", "shrunk file", "no list"])
def test_damaged_recovery_folder_fails(make_device, updater_bin, recover_list, change):
    files = dict(FILES, **{"checksum.vesk": recover_list})
    for name, data in change.items():
        if data is None:
            del files[name]
        else:
            files[name] = data
    dev = device(make_device, files)
    r = dev.run([updater_bin, "-a", "/tmpRoot"])
    assert r.rc not in (0, None), r.describe()
    assert len(verify_logs(r)) == 1, r.log_messages()
    assert any(m.endswith("fail to verify recover patch at /tmpRoot/.vesk/patch")
               for m in r.log_messages()), r.log_messages()
