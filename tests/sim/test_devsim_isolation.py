"""A run cannot change the host: its /tmp, /etc, /var/log, /dev, its kernel,
its System V IPC objects."""
import os
import uuid

import pytest

import devsim
from devsim import File
from support import read_file

BOOT_SEM_KEY = 154359816

SEM_PY = r'''
import ctypes, errno, sys
libc = ctypes.CDLL(None, use_errno=True)
semid = libc.semget(int(sys.argv[1]), 1, 0o1000 | 0o2000 | 0o666)   # IPC_CREAT|IPC_EXCL
print("created" if semid >= 0 else errno.errorcode[ctypes.get_errno()])
'''


def host_semaphore_keys():
    with open("/proc/sysvipc/sem") as f:
        return [int(line.split()[0]) for line in f.readlines()[1:]]


def test_writes_to_system_directories_stay_in_the_device(make_device):
    dev = make_device()
    tag = uuid.uuid4().hex
    paths = [f"/tmp/{tag}", f"/etc/{tag}", f"/var/log/{tag}", f"/root/{tag}", f"/usr/bin/{tag}",
             f"/var/tmp/{tag}"]
    r = dev.run(f"""
        set -e
        for p in {' '.join(paths)}; do echo "$p" > "$p"; done
        echo dev > /dev/{tag}
        echo 'root:x:0:0:changed:/root:/bin/sh' > /etc/passwd
        rm /etc/hostname
        ls /dev/{tag}
    """)
    assert r.rc == 0, r.stderr_text
    for p in paths + [f"/dev/{tag}"]:
        assert not os.path.lexists(p), p
    for p in paths:
        assert dev.read(p) == (p + "\n").encode()
    assert "changed" not in read_file("/etc/passwd")
    assert os.path.exists("/etc/hostname") and not dev.exists("/etc/hostname")
    assert dev.read("/etc/passwd") == b"root:x:0:0:changed:/root:/bin/sh\n"
    # the change stays for the device's next run
    assert dev.run(f"cat /tmp/{tag}; test -e /etc/hostname || echo gone").stdout_text == \
        f"/tmp/{tag}\ngone\n"


def test_host_state_is_hidden(make_device):
    tag = uuid.uuid4().hex
    with open(f"/tmp/{tag}", "w") as f:
        f.write("host")
    try:
        dev = make_device()
        r = dev.run(f"test -e /tmp/{tag} && echo visible; ls -A /tmp /var/log /root; ls -A /run; "
                    f"ls {dev.session.state_root} 2>&1 >/dev/null | grep -c 'No such'")
        # the simulator's own corner of /run is all there is, and the way to
        # the source tree or the build when they live there
        def shown(top):
            return "".join(sorted({d.split("/")[2] + "\n" for d in dev.session.shared
                                   if d.startswith(top + "/")}))
        assert r.stdout_text == (f"/root:\n{shown('/root')}\n/tmp:\n{shown('/tmp')}\n"
                                 "/var/log:\ndevsim\n1\n")
    finally:
        os.unlink(f"/tmp/{tag}")


def test_no_kernel_module_can_be_loaded(make_device):
    dev = make_device()
    r = dev.run(r"""
        grep CapBnd /proc/self/status
        /sbin/insmod /lib/modules/phy_alloc.ko arg=1; echo insmod=$?
        rmmod phy_alloc; echo rmmod=$?
        /usr/bin/python3 -c '
import ctypes, errno
libc = ctypes.CDLL(None, use_errno=True)
rc = libc.syscall(313, -1, b"", 0)     # finit_module
print("finit_module", rc, errno.errorcode[ctypes.get_errno()])'
    """)
    lines = r.stdout_text.splitlines()
    capbnd = int(lines[0].split()[1], 16)
    assert not capbnd & (1 << 16)        # CAP_SYS_MODULE
    assert not capbnd & (1 << 25)        # CAP_SYS_TIME
    assert lines[1:3] == ["insmod=0", "rmmod=0"]
    # refused: without the capability, or by a kernel built without modules
    assert lines[3] in ("finit_module -1 EPERM", "finit_module -1 ENOSYS")
    assert [c.argv for c in dev.calls("/sbin/insmod")] == \
        [["/sbin/insmod", "/lib/modules/phy_alloc.ko", "arg=1"]]
    # argv[0] is the path the program was started by (here found through PATH)
    assert [c.argv for c in dev.calls("/usr/sbin/rmmod")] == [["/usr/sbin/rmmod", "phy_alloc"]]


def test_semaphore_key_is_per_device(make_device):
    before = host_semaphore_keys()
    one, two = make_device(), make_device()
    py = ["/usr/bin/python3", "-c", SEM_PY, str(BOOT_SEM_KEY)]
    r1 = one.run(["/bin/sh", "-c", 'python3 -c "$0" "$1"; python3 -c "$0" "$1"; sleep 0.3',
                  SEM_PY, str(BOOT_SEM_KEY)])
    assert r1.stdout_text == "created\nEEXIST\n"   # the key is shared within one device
    assert two.run(py).stdout_text == "created\n"
    assert one.run(py).stdout_text == "created\n"  # and lives as long as the run
    assert host_semaphore_keys() == before
    assert BOOT_SEM_KEY not in host_semaphore_keys()


def test_kernel_files_and_installed_marker(make_device):
    installed = make_device(kernel={"vesk_serial": "1930ABC", "vesk_hw_version": "VX3-j"})
    installer = make_device(installed=False)
    script = ("cat /proc/sys/kernel/vesk_serial /proc/sys/kernel/vesk_hw_version; "
              "test -d /initrd && echo installed || echo installer; "
              "printf 1 > /proc/sys/kernel/vesk_install_flag; "
              "echo 1 > /proc/sys/vm/drop_caches 2>/dev/null || echo ro; cat /proc/sys/kernel/osrelease")
    r = installed.run(script)
    assert r.stdout_text.splitlines()[:4] == ["1930ABC", "VX3-j", "installed", "ro"]
    assert r.stdout_text.splitlines()[4] == os.uname().release
    assert installed.read("/proc/sys/kernel/vesk_install_flag") == b"1"
    assert installer.run(script).stdout_text.splitlines()[2] == "installer"
    assert installed.read("/proc/sys/kernel/vesk_mac_addresses") == \
        devsim.DEFAULT_KERNEL["vesk_mac_addresses"].encode()


def test_pid_namespace_and_hostname(make_device):
    dev = make_device(hostname="vesknas")
    r = dev.run("echo $$; hostname; ls /proc | grep -c '^[0-9]'")
    pid, host, nprocs = r.stdout_text.split()
    assert (pid, host) == ("2", "vesknas")
    assert int(nprocs) <= 4


def test_merged_usr_keeps_the_host_links(make_device):
    dev = make_device(files={
        "/sbin/vesk_tool": File("#!/bin/sh\necho tool $1\n", 0o755),
        "/lib/vesk/lib.conf": "conf\n",
        "/etc.defaults/VERSION": 'majorversion="6"\n',
    })
    assert os.path.isfile(os.path.join(dev.upper, "usr/sbin/vesk_tool"))
    assert not os.path.lexists(os.path.join(dev.upper, "sbin"))
    assert not os.path.lexists(os.path.join(dev.upper, "lib"))
    r = dev.run("/sbin/vesk_tool a; readlink /lib /sbin; cat /usr/lib/vesk/lib.conf "
                "/etc.defaults/VERSION")
    assert r.stdout_text == 'tool a\nusr/lib\nusr/sbin\nconf\nmajorversion="6"\n'


def test_needs_root(monkeypatch):
    monkeypatch.setattr(os, "geteuid", lambda: 1000)
    with pytest.raises(devsim.NeedsRoot, match="needs root"):
        devsim.Session()
