"""Fixtures of the device simulator (tools/devsim).

    session-wide:  devsim_session   the Session (skips the test without root)
    per test:      make_device(**description) -> Device, destroyed afterwards
                   device          a typical installed device: both boot
                                   partitions (1 vfat, 2 ext2), /volume1 as a
                                   plain directory
                   updater_bin     $VESK_BUILD_DIR/updater (skips when not built)
                   probe           the build's program that the test module
                                   names in PROBE_PROGRAM (skips when not
                                   built)

The helpers without a fixture (the build, a scratch directory, reading a
file of the host or of a device) are in support.py.

A sanitizer report of any program run in a device fails the test that ran it
and is shown in its failure (see tools/devsim/sanitizer.py).
"""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import devsim  # noqa: E402
from devsim import sanitizer  # noqa: E402
from support import built  # noqa: E402


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    found = sanitizer.take()
    if found:
        rep = outcome.get_result()
        text = "\n\n".join(str(r) for r in found)
        rep.longrepr = f"{rep.longrepr}\n\n{text}" if rep.failed and rep.longrepr else text
        rep.outcome = "failed"


@pytest.fixture(scope="session")
def devsim_session():
    try:
        devsim.check_host()
    except devsim.NeedsRoot as e:
        pytest.skip(str(e))
    session = devsim.Session()
    yield session
    session.close()


@pytest.fixture
def make_device(devsim_session):
    made = []

    def make(**description):
        dev = devsim_session.device(**description)
        made.append(dev)
        return dev

    yield make
    for dev in made:
        dev.destroy()


@pytest.fixture
def device(make_device):
    return make_device(boot=devsim.default_boot(), volumes={"/volume1": devsim.Volume()})


@pytest.fixture
def updater_bin():
    return built("updater")


@pytest.fixture
def probe(request):
    return built(request.module.PROBE_PROGRAM)
