"""Runs inside a simulated device in place of an OS program that this machine
lacks. Each stand-in is a small script that calls main() with its own path
and its built-in answer; the test's script for it, if any, lives in
/run/devsim/standin/<name>.cfg and every call is appended to
/run/devsim/standin/<name>.calls (their number in <name>.count). The
script and the calls are marshal data: this runs on every call of the
program, and json, re or signal would cost more to import than all the rest.

Copied into the device as /usr/lib/devsim/devsim_standin.py: standard library
only, no imports from the simulator."""
import fcntl
import marshal
import os
import sys

DIR = "/run/devsim/standin"
SIGKILL = 9


def key_of(path):
    return path.strip("/").replace("/", "%")


def _bytes(v):
    if v is None:
        return b""
    return v.encode() if isinstance(v, str) else v


def _record(key, record):
    """Appends the call and returns its index (0 for the first call). The
    count of earlier calls is kept beside the records, so a call costs the
    same however many came before it."""
    os.makedirs(DIR, exist_ok=True)
    base = os.path.join(DIR, key)
    with open(base + ".calls", "ab") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            with open(base + ".count", "rb") as c:
                index = int(c.read() or b"0")
        except FileNotFoundError:
            index = 0
        record["index"] = index
        f.write(marshal.dumps(record))
        f.flush()
        with open(base + ".count", "wb") as c:
            c.write(b"%d" % (index + 1))
        return index


def _choose(config, argv, index):
    rules = config.get("match")
    if rules:
        import re
        args = " ".join(argv[1:])
        for pattern, reply in rules:
            if re.search(pattern, args):
                return reply
    seq = config.get("sequence")
    if seq:
        return seq[min(index, len(seq) - 1)]   # the last answer repeats
    return config.get("reply", {})


def _kill(names, sig):
    names = [names] if isinstance(names, str) else names
    me = os.getpid()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == me:
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if comm in names or os.path.basename(argv0) in names:
            try:
                os.kill(int(pid), sig)
            except OSError:
                pass


def main(path, builtin):
    key = key_of(path)
    try:
        with open(os.path.join(DIR, key + ".cfg"), "rb") as f:
            config = marshal.load(f)
    except FileNotFoundError:
        config = builtin
    argv = list(sys.argv)
    record = {"argv": argv, "cwd": os.getcwd(), "pid": os.getpid(), "env": dict(os.environ)}
    if config.get("record_stdin"):
        record["stdin"] = sys.stdin.buffer.read()
    reply = _choose(config, argv, _record(key, record))

    if reply.get("delay"):
        import time
        time.sleep(reply["delay"])
    for target, content in (reply.get("writes") or {}).items():
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        with open(target, "wb") as f:
            f.write(_bytes(content))
    for target in reply.get("remove") or ():
        try:
            os.unlink(target)
        except FileNotFoundError:
            pass
    for stream, name in ((sys.stdout, "stdout"), (sys.stderr, "stderr")):
        data = _bytes(reply.get(name))
        if data:
            stream.flush()
            stream.buffer.write(data)
            stream.buffer.flush()
    if reply.get("kill"):
        _kill(reply["kill"], reply.get("signal", SIGKILL))
    if reply.get("script") is not None:
        os.execv("/bin/sh", ["/bin/sh", "-c", reply["script"], argv[0]] + argv[1:])
    if reply.get("real"):
        os.execv("/usr/lib/devsim/real/" + key, argv)
    sys.exit(int(reply.get("rc", 0)))
