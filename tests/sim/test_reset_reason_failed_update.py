"""A failed update on build 7135 clears the "vos-upgrade" reason from the
runtime "custom" entry of every package service and leaves everything else of
the service files as it was; on any other build nothing is touched."""
import json

import pytest

from devsim import Dir

from updater_fixtures import Package, put_package, run_updater, system, texts, version_text

DEF = "/usr/vesk/etc/veskservice.d"
RUN = "/run/veskservice/service"


def definition(package=True, **extra):
    d = {"auto_start": "yes", "init_job_map": {"upstart": ["svc"]}, **extra}
    if package:
        d["is_package"] = "yes"
    return json.dumps(d)


SERVICES = {
    # A package service with the reason among others, and other members.
    f"{DEF}/pkg-Alpha.cfg": definition(),
    f"{RUN}/pkg-Alpha.cfg": json.dumps({"custom": ["keep-1", "vos-upgrade", "keep-2"],
                                        "pause": "no", "extra": {"k": [1, 2]}}),
    # The reason alone: the entry goes, the rest stays.
    f"{DEF}/pkg-Beta.cfg": definition(),
    f"{RUN}/pkg-Beta.cfg": json.dumps({"custom": ["vos-upgrade"], "state": "x"}),
    # No reason: not rewritten.
    f"{DEF}/pkg-Gamma.cfg": definition(),
    f"{RUN}/pkg-Gamma.cfg": '{ "custom": [ "other" ] }\n',
    # Not a package ("is_package" is case-sensitive): not touched.
    f"{DEF}/sys-Delta.cfg": definition(package=False, is_package="Yes"),
    f"{RUN}/sys-Delta.cfg": '{ "custom": [ "vos-upgrade" ] }\n',
    # The reason comes from the definition: the runtime file gets the rest.
    f"{DEF}/pkg-Epsilon.cfg": definition(custom=["vos-upgrade", "def"]),
}


def failed_run(make_device, updater_bin, build):
    dev = system(make_device, version=version_text(build, 6, 2), files=SERVICES)
    # A package without VERSION fails in the preparation.
    put_package(dev, Package().no_version(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 7
    return dev, r


def runtime(dev, name):
    return json.loads(dev.read_text(f"{RUN}/{name}.cfg"))


def test_failed_update_on_build_7135_clears_the_reason(make_device, updater_bin):
    dev, r = failed_run(make_device, updater_bin, 7135)
    assert texts(r)[-2:] == ["Start reset reason for v.7135 ",
                             "Failed to accomplish the update! (errno = 7)"]
    assert runtime(dev, "pkg-Alpha") == {"custom": ["keep-1", "keep-2"], "pause": "no",
                                         "extra": {"k": [1, 2]}}
    assert runtime(dev, "pkg-Beta") == {"state": "x"}
    assert dev.read_text(f"{RUN}/pkg-Gamma.cfg") == SERVICES[f"{RUN}/pkg-Gamma.cfg"]
    assert dev.read_text(f"{RUN}/sys-Delta.cfg") == SERVICES[f"{RUN}/sys-Delta.cfg"]
    assert runtime(dev, "pkg-Epsilon") == {"custom": ["def"]}
    # The definitions are never written.
    for path, text in SERVICES.items():
        if path.startswith(DEF):
            assert dev.read_text(path) == text, path
    assert sorted(dev.listdir(RUN)) == ["pkg-Alpha.cfg", "pkg-Beta.cfg", "pkg-Epsilon.cfg",
                                        "pkg-Gamma.cfg", "sys-Delta.cfg"]


@pytest.mark.parametrize("build", [7134, 7136])
def test_failed_update_on_another_build_leaves_the_services(make_device, updater_bin, build):
    dev, r = failed_run(make_device, updater_bin, build)
    assert texts(r)[-2:] == [f"No need to reset reason for v.{build} ",
                             "Failed to accomplish the update! (errno = 7)"]
    for path, text in SERVICES.items():
        assert dev.read_text(path) == text, path
    assert sorted(dev.listdir(RUN)) == ["pkg-Alpha.cfg", "pkg-Beta.cfg", "pkg-Gamma.cfg",
                                        "sys-Delta.cfg"]


def test_a_service_that_cannot_be_reset_does_not_stop_the_others(make_device, updater_bin):
    files = {f"{DEF}/pkg-Alpha.cfg": SERVICES[f"{DEF}/pkg-Alpha.cfg"],
             f"{RUN}/pkg-Alpha.cfg": SERVICES[f"{RUN}/pkg-Alpha.cfg"],
             f"{DEF}/pkg-Zeta.cfg": definition(custom=["vos-upgrade"]),
             # Nothing can be renamed over a directory.
             f"{RUN}/pkg-Zeta.cfg": Dir()}
    dev = system(make_device, version=version_text(7135, 6, 2), files=files)
    put_package(dev, Package().no_version(), updater_bin)
    r = run_updater(dev)
    assert r.rc == 7
    [line] = [t for t in texts(r) if t.startswith("Failed to reset")]
    assert line.startswith("Failed to reset pkg-Zeta [0x2800 servicecfg_root_object_set:")
    assert runtime(dev, "pkg-Alpha")["custom"] == ["keep-1", "keep-2"]
    assert dev.listdir(f"{RUN}/pkg-Zeta.cfg") == []
    assert sorted(dev.listdir(RUN)) == ["pkg-Alpha.cfg", "pkg-Zeta.cfg"]
