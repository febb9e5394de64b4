"""A command that runs in a device while the test goes on: a daemon of a
simulated peer, a service the command under test talks to.

    handle = dev.start(["/usr/sbin/rsync", "--daemon", "--no-detach"])
    ...                      # other devices run meanwhile
    r = handle.stop()        # RunResult: status, stdout, stderr, logs

The run is the same as Device.run's (namespaces, loop devices, log capture);
a thread of the test process waits for it. stop() sends SIGTERM to the
command's process group, and after `grace` seconds takes the whole device
down; either way every process of the device is gone and its loop devices
are detached when stop() returns. Device.destroy() stops a command that is
still running, so a failing test leaves nothing behind.
"""
import os
import threading
import time

from . import _sys
from .errors import DevsimError
from .runner import _detach_all, _Run

STOP_GRACE = 5.0


class Background:
    def __init__(self, device, argv, env, cwd, timeout):
        self.device = device
        self.argv = argv
        self._loops = []
        self._result = None
        self._error = None
        self._collected = False
        self._started = time.monotonic()
        try:
            for node, (img, path) in device.blockdevs.items():
                self._loops.append((node, _sys.Loop(path, readonly=img.readonly)))
            self._run = _Run(device, argv, env, cwd, None, timeout, True, False, self._loops,
                             background=True)
        except BaseException:
            _detach_all([lp for _, lp in self._loops])
            raise
        # The keeper was forked by this thread: it dies with it (its parent
        # death signal follows the thread), so start from a thread that lives
        # as long as the test.
        self._thread = threading.Thread(target=self._wait, daemon=True,
                                        name=f"devsim-{device.name}")
        self._thread.start()

    def _wait(self):
        result = None
        try:
            result = self._run.wait()
        except BaseException as e:   # handed to the test by stop()/wait()
            self._error = e
        finally:
            try:
                _detach_all([lp for _, lp in self._loops])
            except BaseException as e:
                self._error = self._error or e
        if result is not None:
            result.duration = time.monotonic() - self._started
            result.loops = [lp.path for _, lp in self._loops]
        self._result = result

    @property
    def running(self):
        """True until the command has ended and the device is down."""
        return self._thread.is_alive()

    def pids(self, timeout=2.0):
        """Host process ids of every process of the device (its init
        included); empty once it is down."""
        end = time.monotonic() + timeout
        init = None
        while self.running:
            init = self._run._init_pid()
            if init or time.monotonic() > end:
                break
            time.sleep(0.01)
        if not init:
            return []
        try:
            ns = os.readlink(f"/proc/{init}/ns/pid")
        except OSError:
            return []
        found = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if os.readlink(f"/proc/{name}/ns/pid") == ns:
                        found.append(int(name))
                except OSError:
                    pass
        return sorted(found)

    def wait(self, timeout=None):
        """Waits for the command to end by itself: its RunResult, or None
        when it still runs after timeout seconds."""
        self._thread.join(timeout)
        if self._thread.is_alive():
            return None
        return self._collect()

    def stop(self, grace=STOP_GRACE):
        """Ends the command (SIGTERM to its process group, everything killed
        after grace seconds) and returns its RunResult; result.stopped tells
        that the stop ended it. Stopping an ended command returns its result."""
        if self._thread.is_alive():
            self._run.request_stop(grace)
            self._thread.join()
        return self._collect()

    def _collect(self):
        if not self._collected:
            self._collected = True
            if self.device._background is self:
                self.device._background = None
            if self._result is not None:
                self.device.logs.extend(self._result.logs)
                self.device.runs.append(self._result)
        if self._error is not None:
            if isinstance(self._error, DevsimError):
                raise self._error
            raise DevsimError(f"background run of {self.argv!r} in {self.device.name} failed: "
                              f"{self._error!r}") from self._error
        return self._result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        state = "running" if self.running else "ended"
        return f"Background({self.argv!r} in {self.device.name}, {state})"
