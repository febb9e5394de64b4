"""Reports of programs built with AddressSanitizer and UndefinedBehaviorSanitizer.

When the session's build is sanitized (its CMakeCache.txt says VESK_SANITIZE
is ON, or Session(sanitizer=True)), every command in a device gets the
sanitizers' options in its environment. AddressSanitizer (and LeakSanitizer)
write their reports into files of the device's root instead of onto stderr,
where the test reads the program's own output. UndefinedBehaviorSanitizer,
linked beside it, writes to stderr whatever its log_path says, so it also
sends its reports to the system log, which the device collects from every
process, whatever became of its stderr. After each run the simulator takes
both out: they join RunResult.sanitizer and the process-wide list that take()
empties (the pytest fixtures fail the test on anything there).

The report files lie in "/" itself: the runtime creates the directories of
its log path with mkdir() while it starts, before its own interceptors are
ready, and a preloaded library that catches mkdir (the kill matrices' one)
would crash every sanitized process there.
verify_asan_link_order=0: the device preloads the vfat stand-in (and the kill
matrices their kill-point library) before the sanitizer's runtime.
detect_leaks=1: LeakSanitizer stops the process's threads through ptrace at
exit; a device's command is root in its own pid namespace and may do so. A
process that ends with its effective ids lowered below its real root ids
cannot be traced by itself: LeakSanitizer then reports a fatal error, which
fails the test like any report (give the run ASAN_OPTIONS=detect_leaks=0).
"""
import os
from dataclasses import dataclass

PREFIX = "devsim-asan."
UB_MARK = "runtime error: "

OPTIONS = {
    "ASAN_OPTIONS": f"verify_asan_link_order=0:detect_leaks=1:log_path=/{PREFIX[:-1]}",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:log_to_syslog=1",
}

_pending = []


@dataclass
class Report:
    device: str
    argv: list
    name: str      # devsim-asan.<pid> (its file), or ubsan.<pid|tag> (system log)
    text: str

    def __str__(self):
        return (f"--- sanitizer report {self.name} in device {self.device}, "
                f"run of {' '.join(self.argv)} ---\n{self.text.rstrip()}")


def build_is_sanitized(build_dir):
    """True when the CMake build in build_dir was configured with VESK_SANITIZE=ON."""
    if not build_dir:
        return False
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            return any(line.strip() in ("VESK_SANITIZE:BOOL=ON", "VESK_SANITIZE:BOOL=1")
                       for line in f)
    except OSError:
        return False


def add_options(env, given):
    """Puts the options into a run's environment. A test's own value for a
    variable comes after ours (the sanitizers let the last one win); a test
    that removes the variable (None) keeps it removed."""
    for key, ours in OPTIONS.items():
        if key in given and given[key] is None:
            continue
        theirs = given.get(key)
        env[key] = f"{ours}:{theirs}" if theirs else ours


def collect(upper, logs, device, argv):
    """Takes the reports of a run: the files it left in the device's layer
    (upper: its directory on the host), and the system log's records (logs)
    of undefined behaviour. They are also kept for take()."""
    found = []
    for name in sorted(os.listdir(upper)):
        if not name.startswith(PREFIX):
            continue
        path = os.path.join(upper, name)
        try:
            with open(path, "rb") as f:
                text = f.read().decode(errors="replace")
            os.unlink(path)
        except OSError:
            continue
        found.append(Report(device, list(argv), name, text))
    found += _from_log(logs, device, argv)
    _pending.extend(found)
    return found


def _from_log(logs, device, argv):
    """UndefinedBehaviorSanitizer's reports in the system log: the line with
    "runtime error: " and the stack lines its process sent after it."""
    found, current = [], {}
    for rec in logs:
        # Sent without a pid unless the program's openlog() asked for it.
        key = (rec.tag, rec.pid)
        if UB_MARK in rec.message:
            name = f"ubsan.{rec.pid}" if rec.pid else f"ubsan ({rec.tag})"
            current[key] = Report(device, list(argv), name, rec.message)
            found.append(current[key])
        elif key in current and rec.message.startswith("    #"):
            current[key].text += "\n" + rec.message
        else:
            current.pop(key, None)
    return found


def take():
    """Every report collected in this process since the last call."""
    out = list(_pending)
    del _pending[:]
    return out
