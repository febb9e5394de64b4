"""Service configuration on a simulated device, where the definition,
override and runtime directories are the real ones: listing with invalid
definitions moved to "error", the runtime "custom" entry edited with the
other runtime members untouched, files that hold something other than an
object, the run state and package queries, and writers that fail without
leaving a temporary file. Runs the probe program
(tests/sim/helpers/servicecfg_probe.cpp) inside the device."""
import json
import os
import re
import stat

import pytest

from devsim import Dir
from support import run_probe as run

# The build's program behind the `probe` fixture.
PROBE_PROGRAM = "servicecfg_probe"

DEF = "/usr/vesk/etc/veskservice.d"
OVER = "/usr/vesk/etc/veskservice.override"
RUN = "/run/veskservice/service"

MINIMAL = {"auto_start": "yes", "init_job_map": {"upstart": ["svc"]}}


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def errors(r):
    """Error-priority log lines of a run as "<module> <text>" (the source
    line left out; the log keeps no trailing newline)."""
    return [re.sub(r"^([a-z_0-9]+):\d+ ", r"\1 ", rec.message) for rec in r.logs if rec.priority == 3]


def items(out, start):
    """The "item [..]" lines that follow the line starting with `start`."""
    i = next(n for n, line in enumerate(out) if line.startswith(start))
    got = []
    for line in out[i + 1:]:
        if not line.startswith("item "):
            break
        got.append(line[len("item ["):-1])
    return got


def mode(dev, path):
    return stat.S_IMODE(os.stat(dev.host_path(path)).st_mode)


def test_listing_moves_invalid_definitions_aside(make_device, probe):
    dev = make_device(files={
        f"{DEF}/ldap-server.cfg": json.dumps(MINIMAL),
        f"{DEF}/pkg-Office.cfg": json.dumps({**MINIMAL, "is_package": "yes", "auto_start": "no"}),
        f"{DEF}/no-auto-start.cfg": json.dumps({"init_job_map": {"upstart": ["u"]}}),
        f"{DEF}/empty-upstart.cfg": json.dumps({"auto_start": "yes", "init_job_map": {"upstart": []}}),
        f"{DEF}/not-json.cfg": "auto_start=yes\n",
        f"{DEF}/array.cfg": json.dumps([MINIMAL]),
        f"{DEF}/README": "not a definition\n",
        f"{DEF}/old.cfg.bak": "not a definition\n",
    })
    out, r = run(dev, probe, "service_enum")
    assert out[0] == "service_enum rc=0 err=0x4000"
    assert sorted(items(out, "service_enum")) == ["ldap-server", "pkg-Office"]
    assert dev.listdir(DEF) == ["README", "error", "ldap-server.cfg", "old.cfg.bak", "pkg-Office.cfg"]
    assert dev.listdir(f"{DEF}/error") == ["array.cfg", "empty-upstart.cfg", "no-auto-start.cfg", "not-json.cfg"]
    assert dev.read_text(f"{DEF}/error/not-json.cfg") == "auto_start=yes\n"
    assert mode(dev, f"{DEF}/error") == 0o755

    logs = errors(r)
    for name, why in [("no-auto-start", "servicecfg_validate required key [auto_start] not exist"),
                      ("empty-upstart", "servicecfg_validate [upstart] json array is empty"),
                      ("array", "servicecfg_validate required key [auto_start] not exist")]:
        i = logs.index(f"servicecfg_validate [{DEF}/{name}.cfg] CheckFromat failed")
        assert logs[i - 1] == why
    assert f"servicecfg_validate [{DEF}/not-json.cfg] is not a json format file." in logs
    # The folder is made for every move; once it is there, the attempt is logged.
    assert logs.count(f"servicecfg_enum Failed to mkdir [{DEF}/error] errno=17/File exists") == 3
    assert not [line for line in logs if "Failed to move" in line]

    # Out of every later listing; the paths are the definition files.
    out, r = run(dev, probe, "cfg_enum")
    assert sorted(items(out, "cfg_enum")) == [f"{DEF}/ldap-server.cfg", f"{DEF}/pkg-Office.cfg"]
    assert errors(r) == []


def test_runtime_custom_entry_edited_alone(make_device, probe):
    runtime = {"pause": "no", "custom": ["vos-upgrade", "keep"], "status": {"pid": 42, "since": "boot"},
               "history": [1, "2", None]}
    definition = json.dumps({**MINIMAL, "is_package": "yes"}, indent=4)
    override = json.dumps({"display_name": "Office"})
    dev = make_device(files={f"{DEF}/pkg-Office.cfg": definition, f"{OVER}/pkg-Office.cfg": override,
                             f"{RUN}/pkg-Office.cfg": json.dumps(runtime)})
    # As a failed update cleans up: read the merged entry, drop the marker,
    # write the rest back.
    out, _ = run(dev, probe, "package", "pkg-Office", "info_get", "pkg-Office", "0x80")
    assert out[0] == "package=1"
    assert items(out, "info_get rc=0") == ["vos-upgrade", "keep"]
    out, r = run(dev, probe, "info_set", "pkg-Office", "0x80", "keep", "--", "info_get", "pkg-Office", "0x80")
    assert out[0] == "info_set rc=0 err=0x0000"
    assert items(out, "info_get rc=0") == ["keep"]
    assert errors(r) == []
    assert json.loads(dev.read_text(f"{RUN}/pkg-Office.cfg")) == {**runtime, "custom": ["keep"]}
    assert mode(dev, f"{RUN}/pkg-Office.cfg") == 0o644
    assert dev.listdir(RUN) == ["pkg-Office.cfg"]

    # Emptied, the key goes; everything else stays.
    out, _ = run(dev, probe, "info_set", "pkg-Office", "0x80", "--")
    assert out == ["info_set rc=0 err=0x0000"]
    rest = {k: v for k, v in runtime.items() if k != "custom"}
    assert json.loads(dev.read_text(f"{RUN}/pkg-Office.cfg")) == rest
    # Pretty-printed, one member per line.
    assert dev.read_text(f"{RUN}/pkg-Office.cfg").startswith('{\n  "pause":"no",\n')
    assert dev.read_text(f"{DEF}/pkg-Office.cfg") == definition
    assert dev.read_text(f"{OVER}/pkg-Office.cfg") == override
    assert dev.listdir(RUN) == ["pkg-Office.cfg"]


def test_first_write_makes_the_runtime_directory(make_device, probe):
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(MINIMAL)})
    assert not dev.exists("/run/veskservice")
    out, _ = run(dev, probe, "info_set", "svc", "0x80", "vos-upgrade", "--", "merged", "svc")
    assert out == ["info_set rc=0 err=0x0000",
                   'merged err=0x0000 json={"auto_start":"yes","init_job_map":{"upstart":["svc"]},'
                   '"custom":["vos-upgrade"]}']
    for d in ("/run/veskservice", RUN):
        assert mode(dev, d) == 0o755
        st = os.stat(dev.host_path(d))
        assert (st.st_uid, st.st_gid) == (0, 0)
    assert mode(dev, f"{RUN}/svc.cfg") == 0o644
    assert json.loads(dev.read_text(f"{RUN}/svc.cfg")) == {"custom": ["vos-upgrade"]}


def test_override_entries_replace_whole_members(make_device, probe):
    definition = {**MINIMAL, "required_resource": {"volume": ["/volume1"], "share": ["docs"]}}
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(definition)})
    out, _ = run(dev, probe, "info_set", "svc", "0x1", "/volume2", "/volume1", "--",
                 "info_get", "svc", "0x1", "info_get", "svc", "0x2")
    assert out[0] == "info_set rc=0 err=0x0000"
    assert json.loads(dev.read_text(f"{OVER}/svc.cfg")) == {"required_resource": {"volume": ["/volume2", "/volume1"]}}
    assert items(out, "info_get rc=0") == ["/volume2", "/volume1"]
    # The override's "required_resource" took the definition's place as a whole.
    assert out[-1] == "info_get rc=0 err=0x0000"
    assert not dev.exists(RUN)


@pytest.mark.parametrize("kind, where", [(1, OVER), (2, RUN)])
def test_file_holding_an_array_is_deleted_by_the_read(make_device, probe, kind, where):
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(MINIMAL),
                             f"{where}/svc.cfg": json.dumps([{"auto_start": "no"}]),
                             f"{where}/other.cfg": json.dumps(["kept until read"])})
    out, r = run(dev, probe, "merged", "svc", "enabled", "svc", "get", "svc", str(kind))
    assert out == ['merged err=0x4000 json={"auto_start":"yes","init_job_map":{"upstart":["svc"]}}',
                   "enabled=1", "get err=0x4000 json={}"]
    assert errors(r) == [f"servicecfg_root_object_get Incorrect object format on service [svc] type [{kind}] "
                         f"config, remove file [{where}/svc.cfg]"]
    assert dev.listdir(where) == ["other.cfg"]


def test_file_that_is_not_json_is_kept_and_ignored(make_device, probe):
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(MINIMAL), f"{RUN}/svc.cfg": '{"custom": ['})
    out, r = run(dev, probe, "info_get", "svc", "0x80", "string", "svc", "auto_start", "8")
    assert out == ["info_get rc=0 err=0x0000", "string rc=1 err=0x0000 value=[yes]"]
    assert errors(r) == []
    assert dev.read_text(f"{RUN}/svc.cfg") == '{"custom": ['


@pytest.mark.parametrize("name, over, run_state, runkey, enabled", [
    ("definition says yes", None, None, "runkey rc=0 err=0x0000 state=1", 1),
    ("override says no", {"auto_start": "no"}, None, "runkey rc=0 err=0x0000 state=2", 0),
    ("paused while enabled", None, {"pause": "yes"}, "runkey rc=0 err=0x0000 state=3", 1),
    ("pause in capitals", {"auto_start": "PAUSE"}, None, "runkey rc=0 err=0x0000 state=3", 1),
    ("unknown", {"auto_start": "later"}, None, "runkey rc=-1 err=0x4000 state=0", 0),
])
def test_run_state(make_device, probe, name, over, run_state, runkey, enabled):
    files = {f"{DEF}/svc.cfg": json.dumps({**MINIMAL, "is_package": "Yes"})}
    if over is not None:
        files[f"{OVER}/svc.cfg"] = json.dumps(over)
    if run_state is not None:
        files[f"{RUN}/svc.cfg"] = json.dumps(run_state)
    dev = make_device(files=files)
    out, _ = run(dev, probe, "runkey", "svc", "enabled", "svc", "package", "svc", "enabled", "missing")
    # "is_package" counts only when it is exactly "yes".
    assert out == [runkey, f"enabled={enabled}", "package=0", "enabled=0"]


def test_writer_that_cannot_rename_leaves_no_temporary_file(make_device, probe):
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(MINIMAL),
                             f"{RUN}/svc.cfg": Dir(), f"{RUN}/svc.cfg/inside": "x"})
    out, _ = run(dev, probe, "set", "svc", "2", '{"custom": ["a"]}')
    assert out == ["set rc=-1 err=0x2800"]
    assert dev.listdir(RUN) == ["svc.cfg"]
    assert dev.read_text(f"{RUN}/svc.cfg/inside") == "x"


def test_writer_on_a_full_filesystem_leaves_the_old_file(make_device, probe):
    """The runtime directory is a two-page tmpfs whose first page the old
    file takes: the new, longer text cannot be written."""
    dev = make_device(files={f"{DEF}/svc.cfg": json.dumps(MINIMAL)})
    old = '{"custom": ["old"], "pause": "no"}'
    big = ["item-%04d-%s" % (n, "x" * 24) for n in range(200)]
    before = (f"mkdir -p {RUN}; mount -t tmpfs -o size=8k,mode=0755 tmpfs {RUN}; "
              f"printf '%s' {quote(old)} > {RUN}/svc.cfg")
    after = f"echo listing; ls -a {RUN}; echo content; cat {RUN}/svc.cfg; echo"
    out, r = run(dev, probe, "info_set", "svc", "0x80", *big, "--", "merged", "svc",
                 before=before, after=after)
    assert out[0] == "info_set rc=-1 err=0x0B00"
    assert out[1] == ('merged err=0x0B00 json={"auto_start":"yes","init_job_map":{"upstart":["svc"]},'
                      '"custom":["old"],"pause":"no"}')
    listing = out[out.index("listing") + 1:out.index("content")]
    assert listing == [".", "..", "svc.cfg"]
    assert out[out.index("content") + 1] == old
    assert errors(r) == []


def test_paths_and_argument_failures(make_device, probe):
    dev = make_device()
    out, r = run(dev, probe, "path", "0", "ldap-server", "256", "path", "1", "ldap-server", "256",
                 "path", "2", "ldap-server", "256", "path", "3", "ldap-server", "256",
                 "path", "0", "../../../../etc/shadow", "256",
                 "clear", "validate", f"{DEF}/none.cfg", "merged", "none")
    assert out == [f"path rc=0 err=0x0000 path=[{DEF}/ldap-server.cfg]",
                   f"path rc=0 err=0x0000 path=[{OVER}/ldap-server.cfg]",
                   f"path rc=0 err=0x0000 path=[{RUN}/ldap-server.cfg]",
                   "path rc=-1 err=0x0D00 path=[]",
                   "path rc=-1 err=0x0D00 path=[]",
                   "clear",
                   "validate rc=-1 err=0x0700",
                   "merged err=0x0700 json=null"]
    assert errors(r) == [
        "servicecfg_config_path_get Invaild Argument (((void *)0) == strchr(szService, '/'))=[0]",
        "servicecfg_root_object_get service config for service [none] is not exist"]
