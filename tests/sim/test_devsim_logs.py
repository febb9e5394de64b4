"""System-log capture: every datagram on the device's /dev/log, with its
priority and message text."""
import pytest

from devsim import syslog


@pytest.mark.parametrize("datagram, priority, facility, tag, pid, message", [
    (b"<11>Dec 13 00:27:54 root: hello", 3, 1, "root", None, "hello"),
    (b"<27>Dec  3 10:00:00 updater[412]: updater:88 fail to chdir, errno = 2",
     3, 3, "updater", 412, "updater:88 fail to chdir, errno = 2"),
    (b"<15>Jan  1 00:00:00 tag[7]: a: b: c\n", 7, 1, "tag", 7, "a: b: c"),
    (b"<14>no header at all", 6, 1, "", None, "no header at all"),
    (b"<13>1 2024-01-01T00:00:00Z host app 99 - - msg text", 5, 1, "app", 99, "msg text"),
], ids=["logger", "glibc-pid", "colons-in-text", "bare", "rfc5424"])
def test_parse_datagram(datagram, priority, facility, tag, pid, message):
    r = syslog.parse(datagram)
    assert (r.priority, r.facility, r.tag, r.pid, r.message) == (priority, facility, tag, pid,
                                                                 message)


def test_priorities_and_texts_from_logger_and_syslog3(make_device):
    dev = make_device()
    r = dev.run("""
        logger -p user.err -t updater "updater:12 first"
        logger -p daemon.info -t other "second"
        /usr/bin/python3 -c '
import syslog
syslog.openlog("pyprog", syslog.LOG_PID)
syslog.syslog(syslog.LOG_WARNING, "third %d" % 3)
syslog.syslog(syslog.LOG_DEBUG, "fourth")
'
    """)
    assert r.rc == 0, r.stderr_text
    got = [(x.priority, x.tag, x.message) for x in r.logs]
    assert got == [(3, "updater", "updater:12 first"), (6, "other", "second"),
                   (4, "pyprog", "third 3"), (7, "pyprog", "fourth")]
    assert r.logs[1].facility == 3
    assert r.logs[2].pid is not None and r.logs[2].pid < 100   # a pid of the device
    assert r.log_messages(priority=3) == ["updater:12 first"]
    assert dev.logs == r.logs


def test_a_burst_of_messages_is_neither_lost_nor_blocking(make_device):
    dev = make_device()
    r = dev.run(["/usr/bin/python3", "-c", """
import syslog
for i in range(3000):
    syslog.syslog(syslog.LOG_ERR, "line %d " % i + "x" * 200)
"""], timeout=60)
    assert r.rc == 0
    assert [x.message.split()[1] for x in r.logs] == [str(i) for i in range(3000)]
    # later runs start with an empty list
    assert dev.run("true").logs == []
