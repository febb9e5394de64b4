"""Commands that run in a device in the background (Device.start): the test
goes on meanwhile, other devices run and reach them, and however they end
(stopped, killed after ignoring the stop, ended by themselves, timed out, the
device destroyed) nothing of the device is left on the host."""
import os
import socket
import time
import uuid

import pytest

import devsim
# busy_device: a device with loop devices, checked for leftovers afterwards.
from test_devsim_cleanup import busy_device, host_mounts, loops_holding, sleepers  # noqa: F401


def nap():
    """A sleep time that tells our sleeps from anyone else's."""
    return f"300.{uuid.uuid4().int % 10**9}"


def wait_for(dev, path, timeout=5):
    end = time.monotonic() + timeout
    while not dev.exists(path):
        assert time.monotonic() < end, f"{path} did not appear"
        time.sleep(0.01)


def test_stop_ends_the_command_and_everything_it_started(busy_device):
    naptime = nap()
    h = busy_device.start(f"trap 'echo stopping; exit 3' TERM; (sleep {naptime} &); "
                          "mount /dev/veskboot2 /mnt; echo up > /tmp/up; "
                          "while :; do sleep 0.05; done")
    wait_for(busy_device, "/tmp/up")
    assert h.running
    assert len(h.pids()) >= 3              # init, shell, the detached sleep (and the loop's)
    assert len(sleepers(naptime)) == 1
    assert len(loops_holding(busy_device)) == 3
    # Its files can be read while it runs; the device takes no second command.
    assert busy_device.read_text("/tmp/up") == "up\n"
    with pytest.raises(devsim.DevsimError, match="in the background: stop it first"):
        busy_device.run("true")
    with pytest.raises(devsim.DevsimError, match="in the background: stop it first"):
        busy_device.start("true")

    r = h.stop()
    assert (r.rc, r.stopped, r.timed_out) == (3, True, False)
    assert r.stdout_text == "stopping\n"
    assert not h.running and h.pids() == []
    assert sleepers(naptime) == []
    assert busy_device.runs[-1] is r
    # The device is free again.
    assert busy_device.run("cat /tmp/up").stdout_text == "up\n"


def test_a_command_that_ignores_the_stop_is_killed(busy_device):
    naptime = nap()
    h = busy_device.start(f"trap '' TERM; echo up > /tmp/up; sleep {naptime}")
    wait_for(busy_device, "/tmp/up")
    started = time.monotonic()
    r = h.stop(grace=0.3)
    assert 0.3 <= time.monotonic() - started < 3
    assert (r.signal, r.stopped, r.timed_out) == (9, True, False)
    assert sleepers(naptime) == []


@pytest.mark.parametrize("script, timeout, describe", [
    ("logger -t bg 'done soon'; echo out; exit 4", None, "exit status 4"),
    ("sleep 30", 0.5, "timed out"),
])
def test_a_command_that_ends_by_itself(busy_device, script, timeout, describe):
    h = busy_device.start(script, timeout=timeout)
    r = h.wait(timeout=15)
    assert r is not None and r.describe() == describe
    assert not r.stopped
    assert h.stop() is r                    # stopping an ended command gives its result
    if timeout is None:
        assert r.stdout_text == "out\n"
        assert [(x.tag, x.message) for x in r.logs] == [("bg", "done soon")]
        assert busy_device.logs[-1].message == "done soon"


def test_destroying_the_device_stops_its_command(make_device):
    dev = make_device(boot=devsim.default_boot())
    naptime = nap()
    h = dev.start(f"(sleep {naptime} &); sleep {naptime}")
    end = time.monotonic() + 5
    while len(sleepers(naptime)) < 2:
        assert time.monotonic() < end
        time.sleep(0.01)
    dev.destroy()
    assert not h.running
    assert sleepers(naptime) == []
    assert loops_holding(dev) == []


def test_other_devices_reach_a_service_running_in_the_background(make_device):
    # Devices share the host's network: a service of one is reached by the
    # others on its loopback address.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = make_device()
    client = make_device()
    h = server.start(["/usr/bin/python3", "-c", f"""
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", {port}))
s.listen()
open("/tmp/listening", "w").close()
while True:
    c, _ = s.accept()
    with c, open("/tmp/got", "ab") as f:
        f.write(c.recv(100))
"""])
    wait_for(server, "/tmp/listening")
    for word in ("one", "two"):
        r = client.run(["/usr/bin/python3", "-c", "import socket,sys; "
                        f"socket.create_connection(('127.0.0.1', {port})).sendall(b'{word} ')"])
        assert r.rc == 0, r.stderr_text
    end = time.monotonic() + 5
    while not server.exists("/tmp/got") or server.read("/tmp/got") != b"one two ":
        assert time.monotonic() < end
        time.sleep(0.01)
    r = h.stop()
    assert r.signal == 15 and r.stopped
