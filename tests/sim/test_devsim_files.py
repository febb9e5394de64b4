"""The device's files between runs, as the test writes and reads them, agree
with what programs in the device see."""
import os

import pytest

from devsim import DevsimError, Dir, File, Symlink, Volume
from support import read_file


def test_written_files_removed_files_and_listings_agree_with_the_device(make_device):
    dev = make_device(files={
        "/etc.defaults/veskinfo.conf": 'unique="vesk_x86_64_vx1000"\nsupportraid="yes"\n',
        "/usr/vesk/etc/ccc": Dir(0o700),
        "/usr/vesk/bin/tool": File(b"#!/bin/sh\necho tool\n", 0o755),
        "/etc/vesk-link": Symlink("/etc.defaults/veskinfo.conf"),
        "/var/run/vesk.pid": "12\n",     # /var/run leads to /run on the host
    })
    dev.remove("/etc/hostname")
    dev.remove("/usr/share/doc")
    dev.mkdir("/usr/share/doc/fresh")    # a fresh directory where a removed one was
    dev.write("/usr/share/doc/fresh/a", "a")
    r = dev.run("""
        cat /etc/vesk-link; /usr/vesk/bin/tool; stat -c %a /usr/vesk/etc/ccc
        cat /run/vesk.pid; test -e /etc/hostname || echo no-hostname; ls /usr/share/doc /usr/share/doc/fresh
        echo made > /etc/made-inside; rm /etc/.pwd.lock 2>/dev/null; rm -r /usr/share/man
    """)
    assert r.stdout_text == ('unique="vesk_x86_64_vx1000"\nsupportraid="yes"\ntool\n700\n12\n'
                             "no-hostname\n/usr/share/doc:\nfresh\n\n/usr/share/doc/fresh:\na\n")
    assert dev.read("/etc/made-inside") == b"made\n"
    assert dev.read("/etc/vesk-link").startswith(b"unique=")
    assert dev.read("/var/run/vesk.pid") == dev.read("/run/vesk.pid") == b"12\n"
    assert not dev.exists("/usr/share/man") and os.path.isdir("/usr/share/man")
    assert "hostname" not in dev.listdir("/etc") and "made-inside" in dev.listdir("/etc")
    assert dev.listdir("/usr/share/doc") == ["fresh"]
    assert dev.host_path("/bin/sh") == os.path.realpath("/bin/sh")   # from the host's root
    dev.write("/usr/share/man/man1/x.1", "x")               # back below a removed directory
    assert dev.listdir("/usr/share/man") == ["man1"]
    assert dev.run("ls -R /usr/share/man | tr '\\n' ' '").stdout_text == \
        "/usr/share/man: man1  /usr/share/man/man1: x.1 "


def test_run_options(make_device):
    dev = make_device()
    r = dev.run(["/bin/sh", "-c", 'pwd; echo "$MYVAR ${HOME-unset}"; cat'], cwd="/etc",
                env={"MYVAR": "v", "HOME": None}, input="from stdin\n")
    assert r.stdout_text == "/etc\nv unset\nfrom stdin\n"
    r = dev.run(["/no/such/program"])
    assert (r.rc, r.stderr_text) == (127, "devsim: /no/such/program: No such file or directory\n")
    r = dev.run(["true"], cwd="/no/such/dir")
    assert (r.rc, r.stderr_text) == (127, "devsim: working directory /no/such/dir: "
                                          "No such file or directory\n")
    with pytest.raises(DevsimError, match="exit status 3"):
        dev.run("exit 3", check=True)


def test_large_output_and_input_do_not_block(make_device):
    dev = make_device()
    data = os.urandom(3 << 20)
    r = dev.run("cat; head -c 2000000 /dev/zero >&2", input=data)
    assert r.stdout == data and r.stderr == bytes(2000000)


def test_paths_that_exist_only_during_a_run(make_device):
    dev = make_device()
    with pytest.raises(DevsimError, match="only while a command runs"):
        dev.read("/dev/null")


def test_links_made_in_the_device_never_lead_host_writes_out(make_device):
    dev = make_device(volumes={"/volume1": Volume()})
    dev.run("ln -s /etc /volume1/etc-link; ln -s /etc/passwd /volume1/passwd-link; "
            "ln -s /etc /tmp/etc-link")
    with pytest.raises(DevsimError, match="leads out of"):
        dev.write("/volume1/etc-link/devsim-escape", "x")
    dev.write("/volume1/passwd-link", "replaced the link\n")
    assert dev.run("cat /volume1/passwd-link").stdout_text == "replaced the link\n"
    assert "replaced the link" not in read_file("/etc/passwd")
    # in the root filesystem links are followed the way the device sees them
    dev.write("/tmp/etc-link/devsim-through-link", "y")
    assert not os.path.exists("/etc/devsim-through-link")
    assert dev.run("cat /etc/devsim-through-link").stdout_text == "y"
