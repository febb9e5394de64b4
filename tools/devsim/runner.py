"""One run of a command inside a device.

Process layout (host pids):

  test process  -- attaches the loop devices, reads stdout/stderr, the
   |               device's /dev/log and the report pipe, enforces the timeout
   +- keeper    -- enters a new pid namespace, waits for the init
       +- init  -- pid 1 of the device: new mount, IPC and UTS namespaces,
           |       builds the device's root and pivots into it, reaps
           |       everything, writes vfat trees back, reports the status
           +- command

The keeper and the init die with their parent (PR_SET_PDEATHSIG); when the
init goes, the kernel kills every process of the namespace and tears its
mounts down, and the loop devices, set to clear themselves, detach.
"""
import json
import os
import selectors
import signal
import stat
import sys
import threading
import time
import traceback
from dataclasses import dataclass, field

from . import _sys, sanitizer
from .errors import DevsimError
from .syslog import LogRecord, parse as parse_log

KILL_GRACE = 10.0          # seconds an init has to finish after a timeout
VFAT_REGISTRY = "/run/devsim/vfat"


@dataclass
class RunResult:
    argv: list
    status: int | None          # raw wait status of the command
    timed_out: bool
    stdout: bytes
    stderr: bytes
    logs: list = field(default_factory=list)
    duration: float = 0.0
    loops: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    stopped: bool = False       # ended by Background.stop()
    sanitizer: list = field(default_factory=list)   # sanitizer.Report of the run's programs

    @property
    def rc(self):
        """Exit status, or None when the command was killed by a signal."""
        if self.status is not None and os.WIFEXITED(self.status):
            return os.WEXITSTATUS(self.status)
        return None

    @property
    def signal(self):
        if self.status is not None and os.WIFSIGNALED(self.status):
            return os.WTERMSIG(self.status)
        return None

    @property
    def returncode(self):
        """Like subprocess: the exit status, or minus the killing signal."""
        if self.status is None:
            return -signal.SIGKILL
        return os.waitstatus_to_exitcode(self.status)

    @property
    def stdout_text(self):
        return self.stdout.decode(errors="replace")

    @property
    def stderr_text(self):
        return self.stderr.decode(errors="replace")

    def log_messages(self, priority=None, tag=None):
        return [r.message for r in self.logs
                if (priority is None or r.priority == priority) and (tag is None or r.tag == tag)]

    def describe(self):
        if self.timed_out:
            return "timed out"
        if self.stopped and self.status is None:
            return "stopped (killed)"
        if self.signal is not None:
            return f"killed by signal {self.signal}"
        return f"exit status {self.rc}"


def run(device, argv, env, cwd, input_data, timeout, capture, interactive):
    loops = []
    started = time.monotonic()
    try:
        for node, (img, path) in device.blockdevs.items():
            loops.append((node, _sys.Loop(path, readonly=img.readonly)))
        result = _Run(device, argv, env, cwd, input_data, timeout, capture, interactive,
                      loops).wait()
    finally:
        _detach_all([lp for _, lp in loops])
    result.duration = time.monotonic() - started
    result.loops = [lp.path for _, lp in loops]
    return result


def _detach_all(loops):
    for lp in loops:
        lp.detach()
    deadline = time.monotonic() + 5
    for lp in loops:
        while lp.is_attached_to_image():
            if time.monotonic() > deadline:
                raise DevsimError(f"{lp.path} still holds {lp.image} after the run")
            time.sleep(0.01)


class _Run:
    def __init__(self, device, argv, env, cwd, input_data, timeout, capture, interactive, loops,
                 background=False):
        self.device = device
        self.argv = argv
        self.timeout = timeout
        self.input = input_data
        self.capture = capture
        self.logsock = device.log_socket()
        self._drain_logs()   # anything left from before belongs to nobody
        self.out = bytearray()
        self.err = bytearray()
        self.logs = []
        self.report = bytearray()
        # A background run is woken through this pipe when the test asks it
        # to stop; the lock keeps a late request off a closed descriptor.
        self._wake = os.pipe() if background else None
        self._wake_lock = threading.Lock()
        self._stop_grace = None

        fds = {}
        if capture:
            fds["out_r"], fds["out_w"] = os.pipe()
            fds["err_r"], fds["err_w"] = os.pipe()
        if input_data is not None:
            fds["in_r"], fds["in_w"] = os.pipe()
        fds["rep_r"], fds["rep_w"] = os.pipe()
        self.fds = fds
        plan = _Plan(device, argv, env, cwd, loops, interactive,
                     fds.get("in_r"), fds.get("out_w"), fds.get("err_w"), fds["rep_w"])
        # Without capture the command uses the caller's streams, stdin too.
        plan.inherit_stdin = not capture and input_data is None
        parent = os.getpid()
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            _keeper(plan, parent)   # never returns
        self.keeper = pid
        for k in ("in_r", "out_w", "err_w", "rep_w"):
            if k in fds:
                os.close(fds.pop(k))

    def request_stop(self, grace):
        """Asks a background run to end its command: SIGTERM to the
        command's process group now, the whole device after grace seconds."""
        with self._wake_lock:
            if self._wake is None:
                return
            if self._stop_grace is None:
                self._stop_grace = grace
            try:
                os.write(self._wake[1], b"x")
            except OSError:
                pass

    def _drain_logs(self, into=None):
        while True:
            try:
                data = self.logsock.recv(65536)
            except (BlockingIOError, InterruptedError):
                return
            if into is not None:
                into.append(parse_log(data))

    def wait(self):
        sel = selectors.DefaultSelector()
        readers = {}
        for key, buf in (("out_r", self.out), ("err_r", self.err), ("rep_r", self.report)):
            if key in self.fds:
                os.set_blocking(self.fds[key], False)
                sel.register(self.fds[key], selectors.EVENT_READ, key)
                readers[key] = buf
        sel.register(self.logsock, selectors.EVENT_READ, "log")
        pidfd = os.pidfd_open(self.keeper)
        sel.register(pidfd, selectors.EVENT_READ, "exit")
        if self._wake is not None:
            sel.register(self._wake[0], selectors.EVENT_READ, "stop")
        pending = memoryview(self.input) if self.input is not None else None
        if pending is not None:
            os.set_blocking(self.fds["in_w"], False)
            sel.register(self.fds["in_w"], selectors.EVENT_WRITE, "in")

        deadline = time.monotonic() + self.timeout if self.timeout else None
        timed_out = False
        stopped = False
        stop_deadline = None
        killing = False
        hard_deadline = None
        exited = False
        try:
            while not exited:
                now = time.monotonic()
                if killing:
                    limit = hard_deadline
                else:
                    limit = min((d for d in (deadline, stop_deadline) if d is not None),
                                default=None)
                wait = None if limit is None else max(limit - now, 0)
                events = sel.select(wait)
                for key, _ in events:
                    tag = key.data
                    if tag == "exit":
                        exited = True
                    elif tag == "stop":
                        os.read(self._wake[0], 64)
                        if not stopped:
                            stopped = True
                            stop_deadline = time.monotonic() + self._stop_grace
                            self._signal_init(signal.SIGUSR1)
                    elif tag == "log":
                        self._drain_logs(self.logs)
                    elif tag == "in":
                        try:
                            n = os.write(self.fds["in_w"], pending[:65536])
                        except BrokenPipeError:
                            n = len(pending)
                        pending = pending[n:]
                        if not pending:
                            sel.unregister(self.fds["in_w"])
                            os.close(self.fds.pop("in_w"))
                    else:
                        self._read(tag, readers[tag], sel)
                if exited:
                    break
                now = time.monotonic()
                if not killing and deadline is not None and now >= deadline:
                    timed_out = killing = True
                    hard_deadline = now + KILL_GRACE
                    self._signal_init(signal.SIGTERM)
                elif not killing and stop_deadline is not None and now >= stop_deadline:
                    killing = True
                    hard_deadline = now + KILL_GRACE
                    self._signal_init(signal.SIGTERM)
                elif killing and now >= hard_deadline:
                    self._signal_init(signal.SIGKILL)
                    os.kill(self.keeper, signal.SIGKILL)
                    hard_deadline = now + 3600
        except BaseException:
            # Interrupted test: take the whole device down before going on.
            self._signal_init(signal.SIGKILL)
            os.kill(self.keeper, signal.SIGKILL)
            os.waitpid(self.keeper, 0)
            self._close_fds()
            raise
        finally:
            sel.close()
            os.close(pidfd)
        _, kstatus = os.waitpid(self.keeper, 0)
        for tag, buf in readers.items():
            self._read(tag, buf, None, drain=True)
        self._drain_logs(self.logs)
        self._close_fds()

        status, notes, error = None, [], None
        for line in bytes(self.report).decode(errors="replace").splitlines():
            if line.startswith("R "):
                rep = json.loads(line[2:])
                status = rep.get("status")
                notes = rep.get("notes", [])
            elif line.startswith("E "):
                error = json.loads(line[2:])
        reports = sanitizer.collect(self.device.upper, self.logs, self.device.name, self.argv)
        if error:
            raise DevsimError(f"device {self.device.name} could not start: {error}")
        if status is None and not timed_out and not stopped:
            raise DevsimError(f"device {self.device.name} ended without a report "
                              f"(keeper status {kstatus})")
        return RunResult(self.argv, status, timed_out, bytes(self.out), bytes(self.err),
                         self.logs, notes=notes, stopped=stopped, sanitizer=reports)

    def _close_fds(self):
        for k in list(self.fds):
            os.close(self.fds.pop(k))
        with self._wake_lock:
            if self._wake is not None:
                for fd in self._wake:
                    os.close(fd)
                self._wake = None

    def _read(self, tag, buf, sel, drain=False):
        fd = self.fds[tag]
        while True:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                return
            if not data:
                if sel is not None:
                    sel.unregister(fd)
                return
            buf += data
            if not drain:
                return

    def _init_pid(self):
        for line in bytes(self.report).decode(errors="replace").splitlines():
            if line.startswith("G "):
                return int(line[2:])
        return None

    def _signal_init(self, sig):
        # The report pipe may hold the init's pid without having been read yet.
        try:
            self.report += os.read(self.fds["rep_r"], 65536)
        except (BlockingIOError, KeyError, OSError):
            pass
        pid = self._init_pid()
        try:
            if pid:
                os.kill(pid, sig)
            else:
                os.kill(self.keeper, signal.SIGKILL)
        except ProcessLookupError:
            pass


class _Plan:
    """Everything the keeper and the init need, computed before the fork."""

    def __init__(self, device, argv, env, cwd, loops, interactive, stdin, stdout, stderr, report):
        self.argv = argv
        self.env = env
        self.cwd = cwd
        self.interactive = interactive
        self.inherit_stdin = False
        self.stdin, self.stdout, self.stderr, self.report = stdin, stdout, stderr, report
        self.hostname = device.hostname
        self.root = device.root
        self.upper = device.upper
        self.work = device.work
        self.kernel_dir = device.kernel_dir
        self.log_socket = device.log_socket_path
        self.nodes = [(node, lp.rdev) for node, lp in loops]
        self.dir_volumes = [(mp, vol[1]) for mp, vol in sorted(device.volumes.items())
                            if vol[0] == "dir"]
        self.image_volumes = [(mp, vol[1], vol[2]) for mp, vol in sorted(device.volumes.items())
                              if vol[0] == "image"]
        self.shared = list(device.session.shared)


def _write_all(fd, data):
    while data:
        n = os.write(fd, data)
        data = data[n:]


def _close_other_fds(keep):
    """The test process's descriptors (the far ends of our pipes among them,
    which would keep the command's stdin from ever reaching its end) must not
    live on in the device."""
    for name in os.listdir("/proc/self/fd"):
        fd = int(name)
        if fd > 2 and fd not in keep:
            try:
                os.close(fd)
            except OSError:
                pass


def _keeper(plan, parent):
    code = 125
    try:
        _sys.prctl(_sys.PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(code)
        _close_other_fds({fd for fd in (plan.stdin, plan.stdout, plan.stderr, plan.report)
                          if fd is not None})
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        _sys.unshare(_sys.CLONE_NEWPID)
        pid = os.fork()
        if pid == 0:
            _init(plan)   # never returns
        _write_all(plan.report, b"G %d\n" % pid)
        _, st = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(st) & 0xFF
    except BaseException:
        try:
            _write_all(plan.report, b"E " + json.dumps(traceback.format_exc()).encode() + b"\n")
        except BaseException:
            pass
    finally:
        os._exit(code)


def _init(plan):
    """pid 1 of the device."""
    state = {"stop": False, "end": False, "cmd": None}

    def on_stop(signum, frame):
        state["stop"] = True
        try:
            os.kill(-1, signal.SIGKILL)
        except OSError:
            pass

    def on_end_command(signum, frame):
        # A background run being stopped: the command and its process group
        # get the chance to end by themselves first.
        state["end"] = True
        if state["cmd"]:
            _terminate_group(state["cmd"])

    try:
        _sys.prctl(_sys.PR_SET_PDEATHSIG, signal.SIGKILL)
        signal.signal(signal.SIGTERM, on_stop)
        signal.signal(signal.SIGINT, on_stop)
        signal.signal(signal.SIGUSR1, on_end_command)
        made, notes = _build_root(plan)
    except BaseException:
        try:
            _write_all(plan.report, b"E " + json.dumps(traceback.format_exc()).encode() + b"\n")
        finally:
            os._exit(125)

    status = None
    try:
        if state["stop"]:   # stopped while the root was being built
            raise SystemExit
        cmd = os.fork()
        if cmd == 0:
            _exec_command(plan)   # never returns
        state["cmd"] = cmd
        if state["end"]:
            _terminate_group(cmd)
        for fd in (plan.stdin, plan.stdout, plan.stderr):
            if fd is not None:
                os.close(fd)
        while True:
            try:
                pid, st = os.waitpid(-1, 0)
            except ChildProcessError:
                break
            if pid == cmd:
                status = st
                # What the command left running ends with it.
                try:
                    os.kill(-1, signal.SIGKILL)
                except OSError:
                    pass
    except SystemExit:
        pass
    try:
        notes += _flush_vfat()
        _unshare_dirs(plan.shared, made)
        _write_all(plan.report, b"R " + json.dumps({"status": status, "notes": notes,
                                                     "stopped": state["stop"]}).encode() + b"\n")
    except BaseException:
        try:
            _write_all(plan.report, b"E " + json.dumps(traceback.format_exc()).encode() + b"\n")
        except BaseException:
            pass
    os._exit(0)


def _terminate_group(pid):
    try:
        os.killpg(pid, signal.SIGTERM)
    except OSError:
        try:    # not yet the leader of its own session
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass


def _mknod(path, kind, mode, rdev):
    os.mknod(path, kind | mode, rdev)
    os.chmod(path, mode)


def _build_root(plan):
    _sys.unshare(_sys.CLONE_NEWNS | _sys.CLONE_NEWIPC | _sys.CLONE_NEWUTS)
    import socket
    socket.sethostname(plan.hostname)
    _sys.mount(None, "/", None, _sys.MS_REC | _sys.MS_PRIVATE)
    root = plan.root
    _sys.mount("overlay", root, "overlay", 0,
               f"lowerdir=/,upperdir={plan.upper},workdir={plan.work},"
               "redirect_dir=on,index=off,xino=off,metacopy=off")
    j = lambda p: os.path.join(root, p.lstrip("/"))   # noqa: E731

    # /dev: the device's own, with only what a program expects and its disks.
    dev = j("/dev")
    os.makedirs(dev, exist_ok=True)
    _sys.mount("devtmpfs", dev, "tmpfs", _sys.MS_NOSUID | _sys.MS_NOEXEC, "mode=0755,size=4096k")
    for name, minor in (("null", 3), ("zero", 5), ("full", 7), ("random", 8), ("urandom", 9)):
        _mknod(os.path.join(dev, name), 0o020000, 0o666, os.makedev(1, minor))
    _mknod(os.path.join(dev, "tty"), 0o020000, 0o666, os.makedev(5, 0))
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        os.symlink(target, os.path.join(dev, name))
    os.mkdir(os.path.join(dev, "shm"))
    os.chmod(os.path.join(dev, "shm"), 0o1777)
    os.mkdir(os.path.join(dev, "pts"))
    log = os.path.join(dev, "log")
    open(log, "w").close()
    _sys.mount(plan.log_socket, log, None, _sys.MS_BIND)
    for node, rdev in plan.nodes:
        full = j(node)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        _mknod(full, 0o060000, 0o660, rdev)

    # /proc of the device's pid namespace, its kernel files in place of the
    # host's, the rest of /proc/sys read-only.
    proc = j("/proc")
    os.makedirs(proc, exist_ok=True)
    _sys.mount("proc", proc, "proc", _sys.MS_NOSUID | _sys.MS_NODEV | _sys.MS_NOEXEC)
    sysdir = os.path.join(proc, "sys")
    _sys.mount(sysdir, sysdir, None, _sys.MS_BIND | _sys.MS_REC)
    _sys.mount(None, sysdir, None, _sys.MS_BIND | _sys.MS_REMOUNT | _sys.MS_RDONLY |
               _sys.MS_NOSUID | _sys.MS_NODEV | _sys.MS_NOEXEC)
    _sys.mount(plan.kernel_dir, os.path.join(sysdir, "kernel"), None, _sys.MS_BIND)
    trigger = os.path.join(proc, "sysrq-trigger")
    if os.path.exists(trigger):
        _sys.mount(trigger, trigger, None, _sys.MS_BIND)
        _sys.mount(None, trigger, None, _sys.MS_BIND | _sys.MS_REMOUNT | _sys.MS_RDONLY)

    for mp, host in plan.dir_volumes:
        os.makedirs(j(mp), exist_ok=True)
        _sys.mount(host, j(mp), None, _sys.MS_BIND)

    made, notes = _share_dirs(root, plan.shared)

    # From here on the init sees only the device.
    os.chdir(root)
    _sys.pivot_root(".", ".")
    _sys.umount2(".", _sys.MNT_DETACH)
    os.chdir("/")
    for mp, node, fs in plan.image_volumes:
        os.makedirs(mp, exist_ok=True)
        _sys.mount(node, mp, fs, 0)
    return made, notes


def _share_dirs(root, shared):
    """Binds the shared host directories read-only at their own paths in the
    device's root, over whatever the device has there (its empty /tmp or
    /root included). A path on which the device keeps a symlink or a file is
    the device's own: it is left alone (following the link would lead out of
    the device), and the run's notes say so. Returns the device paths of the
    directories made for the mount points, which the end of the run removes
    again (they are no part of the device), and the notes."""
    made, notes = [], []
    for path in shared:
        parts = [p for p in path.split("/") if p]
        cur, new, ok = root, [], True
        for i, name in enumerate(parts):
            cur = os.path.join(cur, name)
            try:
                st = os.lstat(cur)
            except FileNotFoundError:
                os.mkdir(cur, 0o755)
                new.append("/" + "/".join(parts[:i + 1]))
                continue
            if not stat.S_ISDIR(st.st_mode):
                notes.append(f"{path} not shown: the device has its own "
                             f"/{'/'.join(parts[:i + 1])}")
                ok = False
                break
        made += new
        if ok:
            _sys.mount(path, cur, None, _sys.MS_BIND)
            _sys.mount(None, cur, None, _sys.MS_BIND | _sys.MS_REMOUNT | _sys.MS_RDONLY)
    return made, notes


def _unshare_dirs(shared, made):
    for path in shared:
        try:
            _sys.umount2(path, _sys.MNT_DETACH)
        except OSError:
            pass
    for d in reversed(made):
        try:
            os.rmdir(d)
        except OSError:   # the command put something there: it stays
            pass


def _exec_command(plan):
    what = plan.argv[0]
    try:
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGQUIT):
            signal.signal(s, signal.SIG_DFL)
        if not plan.interactive:
            os.setsid()
        # Nothing in a device may load kernel modules or set the host's clock.
        for cap in (_sys.CAP_SYS_MODULE, _sys.CAP_SYS_TIME):
            _sys.prctl(_sys.PR_CAPBSET_DROP, cap)
        if plan.stdin is not None:
            os.dup2(plan.stdin, 0)
        elif not plan.inherit_stdin:
            nul = os.open("/dev/null", os.O_RDONLY)
            os.dup2(nul, 0)
        if plan.stdout is not None:
            os.dup2(plan.stdout, 1)
            os.dup2(plan.stderr, 2)
        os.umask(0o022)
        what = f"working directory {plan.cwd}"
        os.chdir(plan.cwd)
        what = plan.argv[0]
        os.execvpe(plan.argv[0], plan.argv, plan.env)
    except BaseException as e:
        # Reported like a shell does: 127 for a missing program, else 126.
        try:
            msg = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            os.write(2, f"devsim: {what}: {msg}\n".encode())
        finally:
            code = 127 if isinstance(e, (FileNotFoundError, NotADirectoryError)) else 126
            os._exit(code)


def _flush_vfat():
    """Writes back the FAT images still mounted when the command ended, by
    unmounting them through the device's own umount (and so the vfat
    stand-in), as a clean shutdown would."""
    notes = []
    try:
        entries = sorted(os.listdir(VFAT_REGISTRY))
    except FileNotFoundError:
        return notes
    targets = []
    for name in entries:
        if "." in name:
            continue
        try:
            with open(os.path.join(VFAT_REGISTRY, name)) as f:
                target, _source, numbers = f.read().split("\n")[:3]
            # only trees still mounted where the stand-in put them
            if os.stat(target).st_dev == int(numbers.split()[1]):
                targets.append(target)
        except (OSError, ValueError, IndexError):
            continue
    # deepest first, so nested mounts go before their parents
    for target in sorted(targets, key=len, reverse=True):
        pid = os.fork()
        if pid == 0:
            try:
                nul = os.open("/dev/null", os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(nul, fd)
                os.execv("/usr/bin/umount", ["umount", target])
            finally:
                os._exit(127)
        _, st = os.waitpid(pid, 0)
        if st != 0:
            notes.append(f"vfat write-back of {target} failed")
    return notes


__all__ = ["RunResult", "LogRecord", "run"]
