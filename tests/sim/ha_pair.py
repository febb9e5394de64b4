"""The fixture of two simulated HA nodes (tools/devsim/ha_pair.py), and the
names the tests use with it.

    from ha_pair import ha_pair   # noqa: F401  (the fixture)

    def test_x(ha_pair):
        pair = ha_pair(layout="builtin", build=42000)
        pair.start_peer()
        r = pair.run_active([pair.UPDATER, "-k", "pre"])
"""
import pytest

from devsim.ha_pair import (HA_CONF, HA_SRC, HANDLER, INFO, INFO_REMOTE, KPTI_STORE,  # noqa: F401
                            LAYOUTS, NODE_STATUS, RSYNC, SIM, UPDATER, WEBAPI, HAPair,
                            tool_replies)


@pytest.fixture
def ha_pair(make_device, updater_bin):
    """Factory of two HA nodes: ha_pair(layout="builtin"|"package",
    build=42000, kpti=(active setting, peer setting)). Their services are
    stopped and both devices destroyed after the test."""
    pairs = []

    def make(**kw):
        pair = HAPair(make_device, updater_bin, **kw)
        pairs.append(pair)
        return pair

    yield make
    for pair in pairs:
        pair.stop_peer()
