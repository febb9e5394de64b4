"""Helpers the simulator tests share: where the build is, its programs, one
scratch directory and one file reader.

    build_dir()                  $VESK_BUILD_DIR, or build/ of the source tree
    built(name)                  a program of the build; skips the test when
                                 it is not built
    scratch_dir(parent, prefix)  a new directory, removed with its content
    read_file(path, dev=None, binary=False, missing=...)
                                 a file of the host, or of the device dev
    run_probe(dev, probe, *steps, before=None, after=None)
                                 a probe run that must succeed: its output
                                 lines and the result
"""
import contextlib
import os
import shlex
import shutil
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
_REQUIRED = object()
# A sanitized probe runs under the device's preloaded libraries too.
PROBE_ENV = {"ASAN_OPTIONS": "verify_asan_link_order=0"}


def build_dir():
    """The build the tests run: $VESK_BUILD_DIR, or build/ of the source tree."""
    return os.path.abspath(os.environ.get("VESK_BUILD_DIR") or os.path.join(HERE, "..", "..", "build"))


def built(name):
    """The path of a program of the build; skips the test when it is not built."""
    path = os.path.join(build_dir(), name)
    if not os.path.isfile(path):
        pytest.skip(f"{name} is not built yet ({path})")
    return path


@contextlib.contextmanager
def scratch_dir(parent=None, prefix="vesk-test-"):
    """A new empty directory below parent (the system's temporary directory
    by default), removed with all it holds when the block ends."""
    top = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        yield top
    finally:
        shutil.rmtree(top)


def read_file(path, dev=None, *, binary=False, missing=_REQUIRED):
    """The content of a file of the device dev, or of the host without one:
    text, or bytes with binary. A file that does not exist gives `missing`
    when that is given, and raises otherwise."""
    exists = dev.exists if dev is not None else os.path.exists
    if missing is not _REQUIRED and not exists(path):
        return missing
    if dev is not None:
        data = dev.read(path)
    else:
        with open(path, "rb") as f:
            data = f.read()
    return data if binary else data.decode()


def run_probe(dev, probe, *steps, before=None, after=None):
    """Runs the probe with its steps in the device and asserts that it
    succeeded; returns its output lines and the result. The shell commands of
    `before` and `after` run in the same run as the probe (a mount lasts only
    as long as the run)."""
    if before or after:
        cmd = shlex.join([probe, *steps])
        script = f"set -e; {before or ':'}; " + (f"{cmd}; {after}" if after else f"exec {cmd}")
        r = dev.run(["/bin/sh", "-c", script], timeout=60, env=PROBE_ENV)
    else:
        r = dev.run([probe, *steps], timeout=60, env=PROBE_ENV)
    assert r.rc == 0, r.stderr_text
    return r.stdout_text.splitlines(), r
