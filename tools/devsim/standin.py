"""Host side of the stand-ins: scripting their answers, reading their calls."""
import marshal
import os
from dataclasses import dataclass

from .errors import DevsimError

STANDIN_DIR = "/run/devsim/standin"
REAL_DIR = "/usr/lib/devsim/real"
MODULE_DIR = "/usr/lib/devsim"


def key_of(path):
    return path.strip("/").replace("/", "%")


def _enc(v):
    if v is None or isinstance(v, str):
        return v
    return bytes(v)


def Reply(stdout=None, stderr=None, rc=0, *, writes=None, remove=None, delay=None, kill=None,
          signal=9, script=None, real=False):
    """One answer of a stand-in, in the order it acts:
    delay (seconds), writes ({device path: content}), remove ([device paths]),
    stdout/stderr (str or bytes), kill (a process name or list: every process
    of that name in the device gets `signal`), then script (shell code run
    with the call's arguments as "$@"; its status is the answer), real (run
    the program that the stand-in replaces, with the same arguments), or
    exit with rc."""
    r = {"rc": int(rc)}
    if stdout is not None:
        r["stdout"] = _enc(stdout)
    if stderr is not None:
        r["stderr"] = _enc(stderr)
    if writes:
        r["writes"] = {p: _enc(c) for p, c in writes.items()}
    if remove:
        r["remove"] = list(remove)
    if delay:
        r["delay"] = float(delay)
    if kill:
        r["kill"] = kill
        r["signal"] = int(signal)
    if script is not None:
        r["script"] = script
    if real:
        r["real"] = True
    return r


def make_config(reply=None, sequence=None, match=None, record_stdin=False):
    cfg = {"reply": reply or Reply()}
    if sequence:
        cfg["sequence"] = [r if isinstance(r, dict) else Reply(**r) for r in sequence]
    if match:
        cfg["match"] = [(pat, r if isinstance(r, dict) else Reply(**r)) for pat, r in match]
    if record_stdin:
        cfg["record_stdin"] = True
    return cfg


def wrapper_script(path, builtin, argv0_follows=False):
    """The stand-in program; with argv0_follows it is run as
    "python3 -IS SCRIPT ARGV0 ARGS..." by a native front (see cksum_standin.c)."""
    return ("#!/usr/bin/python3 -IS\n"
            "# Stand-in installed by the device simulator.\n"
            "import sys\n"
            f"sys.path.insert(0, {MODULE_DIR!r})\n"
            + ("del sys.argv[0]\n" if argv0_follows else "")
            + "import devsim_standin\n"
            f"devsim_standin.main({path!r}, {builtin!r})\n")


@dataclass(frozen=True)
class Call:
    """One recorded call of a stand-in."""
    index: int
    argv: list
    env: dict
    cwd: str
    pid: int
    stdin: bytes | None

    @property
    def args(self):
        return self.argv[1:]


class StandIn:
    """A program of the device answered by the test's script."""

    def __init__(self, device, path):
        self.device = device
        self.path = path          # canonical device path, e.g. /usr/sbin/sfdisk
        self.key = key_of(path)

    def _host(self, suffix):
        return self.device.host_path(f"{STANDIN_DIR}/{self.key}{suffix}")

    def script(self, stdout=None, stderr=None, rc=0, *, sequence=None, match=None,
               record_stdin=False, **reply):
        """Sets what the next calls answer (see Reply for the fields). With
        sequence, call n answers sequence[n] and the last one repeats; match
        is a list of (regex, Reply) tried first against the arguments joined
        by blanks."""
        cfg = make_config(Reply(stdout, stderr, rc, **reply), sequence, match, record_stdin)
        self.device.write(f"{STANDIN_DIR}/{self.key}.cfg", marshal.dumps(cfg))
        return self

    @property
    def calls(self):
        out = []
        try:
            with open(self._host(".calls"), "rb") as f:
                while True:
                    try:
                        d = marshal.load(f)
                    except EOFError:
                        break
                    out.append(Call(d["index"], d["argv"], d["env"], d["cwd"], d["pid"],
                                    d.get("stdin")))
        except (FileNotFoundError, TypeError):
            pass
        return out

    @property
    def argvs(self):
        return [c.argv for c in self.calls]

    def clear(self):
        for suffix in (".calls", ".count"):
            p = self._host(suffix)
            if p and os.path.exists(p):
                os.unlink(p)

    def __repr__(self):
        return f"StandIn({self.path!r}, {len(self.calls)} calls)"


def check_path(path):
    if not path.startswith("/"):
        raise DevsimError(f"a stand-in needs an absolute path, not {path!r}")
