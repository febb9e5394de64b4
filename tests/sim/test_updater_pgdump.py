"""The PostgreSQL dump that updates from old systems run as a post-action:
the script is written, run against a real database server and removed."""
import glob
import shutil

import pytest

import devsim
from updater_fixtures import (DONE, Package, progress, put_package, record, run_updater, system,
                              texts, update_log, version_text)

SCRIPT = "/tmp/.@DDPGDUMP.sh"
SERVICE = "/usr/vesk/etc.defaults/rc.sysv/pgsql.sh"
DATA = "/volume1/@database/pgsql"

# Stand-in of the system's database service script: runs Debian's server as
# the "postgres" user on the data directory that /var/services/pgsql names,
# on the default socket, without TCP, so that pg_dumpall finds it.
SERVICE_SCRIPT = r"""#!/bin/sh
PGDATA="$(/usr/bin/readlink /var/services/pgsql)"
BIN="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
AS_PG="setpriv --reuid=postgres --regid=postgres --init-groups"
case "$1" in
start)
    mkdir -p /run/postgresql && chown postgres:postgres /run/postgresql
    echo start >> /tmp/pgsql.calls
    cd / && $AS_PG "$BIN/pg_ctl" -D "$PGDATA" -w -s -l /tmp/pgsql.log \
        -o "-k /run/postgresql -p 5432 -c listen_addresses= \
            -c dynamic_shared_memory_type=mmap -c fsync=off" \
        start ;;
stop)
    echo stop >> /tmp/pgsql.calls
    cd / && $AS_PG "$BIN/pg_ctl" -D "$PGDATA" -w -s -m fast stop ;;
esac
"""

# A sample database made before the update, through the same service script.
SETUP = r"""
set -e
BIN="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
AS_PG="setpriv --reuid=postgres --regid=postgres --init-groups"
mkdir -p "$DATA" && chown postgres:postgres "$DATA" && chmod 0700 "$DATA"
cd /
$AS_PG "$BIN/initdb" -D "$DATA" -A trust -U postgres -E UTF8 --locale=C --no-sync >/dev/null
SERVICE start
$AS_PG /usr/bin/psql -q -U postgres -d postgres -c "CREATE DATABASE photos" 2>/dev/null
$AS_PG /usr/bin/psql -q -U postgres -d photos 2>/dev/null <<'SQL'
CREATE TABLE album (id integer PRIMARY KEY, title text NOT NULL);
INSERT INTO album VALUES (1, 'Summer 2019'), (2, 'Winter in Oslo');
SQL
SERVICE stop
rm -f /tmp/pgsql.calls
"""


def have_postgres():
    return bool(glob.glob("/usr/lib/postgresql/*/bin/initdb")) and shutil.which("pg_dumpall")


def old_installer(make_device, updater_bin, build, service=True):
    """An old system in the installer environment, where the version gate
    lets it through, with its database service stand-in."""
    files = {"/var/services/pgsql": devsim.Symlink(DATA)}
    if service:
        files[SERVICE] = devsim.File(SERVICE_SCRIPT, 0o755)
    dev = system(make_device, build=build, installer=True, files=files,
                 version=version_text(build, major=5, minor=2, product="5.2"))
    put_package(dev, Package(), updater_bin)
    return dev


@pytest.mark.skipif(not have_postgres(), reason="needs Debian's postgresql (tools/install-deps.sh)")
def test_build_5873_dumps_every_database_through_the_script(make_device, updater_bin):
    dev = old_installer(make_device, updater_bin, 5873)
    # pg_dumpall must find the server on the default socket, not a cluster of
    # the host's configuration.
    if dev.exists("/etc/postgresql"):
        dev.remove("/etc/postgresql")
    setup = dev.run(SETUP.replace("$DATA", DATA).replace("SERVICE", SERVICE), timeout=120)
    assert setup.rc == 0, setup.stderr_text

    r = run_updater(dev, timeout=120)
    assert r.rc == 0, texts(r)
    assert texts(r)[-2:] == ["==== Finish updater post-action ====", DONE]
    assert dev.read_text("/tmp/pgsql.calls") == "start\nstop\n"
    dump = dev.read_text(DATA + "/pgsql-32bit.sql")
    assert "CREATE DATABASE photos" in dump
    assert "CREATE TABLE public.album" in dump
    assert "1\tSummer 2019\n2\tWinter in Oslo\n" in dump
    assert dev.exists(DATA + "/pg_upgrade_dump.log")
    assert not dev.exists(DATA + "/postmaster.pid"), "the server was left running"
    assert not dev.exists(SCRIPT)
    assert progress(dev) == record("R", 0, 12)
    assert update_log(dev)[-1] == DONE


def test_build_5873_without_database_service_fails_the_dump_only(make_device, updater_bin):
    dev = old_installer(make_device, updater_bin, 5873, service=False)
    r = run_updater(dev)
    assert r.rc == 0
    t = texts(r)
    i = t.index("==== Finish updater post-action ====")
    assert t[i + 1].startswith("failed to dump database[0x")
    assert t[i + 2:] == ["Failed to dump pgsql database.", DONE]
    assert not dev.exists(SCRIPT)


@pytest.mark.parametrize("planted", ["file", "link", "dir"])
def test_build_5873_replaces_whatever_was_planted(make_device, updater_bin, planted):
    dev = old_installer(make_device, updater_bin, 5873, service=False)
    dev.write("/etc/victim", "keep\n")
    dev.write("/tmp/log-of-planted", "")
    if planted == "file":
        dev.write(SCRIPT, "#!/bin/sh\necho planted >> /tmp/log-of-planted\n", 0o777)
    elif planted == "link":
        dev.symlink("/etc/victim", SCRIPT)
    else:
        dev.mkdir(SCRIPT)
    r = run_updater(dev)
    assert r.rc == 0
    assert dev.read_text("/etc/victim") == "keep\n"
    assert dev.read_text("/tmp/log-of-planted") == ""
    assert not dev.exists(SCRIPT)
    assert "failed to create script for upgrading PostgreSQL" not in " ".join(texts(r))


def test_build_5874_only_removes_an_old_script(make_device, updater_bin):
    dev = old_installer(make_device, updater_bin, 5874)
    dev.write(SCRIPT, "#!/bin/sh\ntouch /tmp/ran\n", 0o755)
    r = run_updater(dev)
    assert r.rc == 0
    assert texts(r)[-2:] == ["==== Finish updater post-action ====", DONE]
    assert not dev.exists(SCRIPT)
    assert not dev.exists("/tmp/ran")
    assert not dev.exists("/tmp/pgsql.calls")


EXPECTED_SCRIPT = (
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    'PGDATA="`/usr/bin/readlink ${_PGDATA}`" \n'
    "if [ -f /usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    '\tPGSQL_SCRIPT="/usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh" \n'
    "else \n"
    '\tPGSQL_SCRIPT="/usr/vesk/etc.defaults/rc.sysv/pgsql.sh" \n'
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n").encode()

SPY_SERVICE = """#!/bin/sh
if [ "$1" = start ]; then
    cp /tmp/.@DDPGDUMP.sh /tmp/script.copy
    stat -c %a /tmp/.@DDPGDUMP.sh > /tmp/script.mode
fi
exit 0
"""


def test_script_is_written_with_mode_0700_and_the_exact_bytes(make_device, updater_bin):
    dev = old_installer(make_device, updater_bin, 5873, service=False)
    dev.write("/usr/vesk/etc.defaults/rc.sysv/S20pgsql.sh", SPY_SERVICE, 0o755)
    r = run_updater(dev)
    assert r.rc == 0
    assert len(EXPECTED_SCRIPT) == 431
    assert dev.read("/tmp/script.copy") == EXPECTED_SCRIPT
    assert dev.read_text("/tmp/script.mode") == "700\n"
    assert texts(r)[-2:] == ["==== Finish updater post-action ====", DONE]
    assert not dev.exists(SCRIPT)
