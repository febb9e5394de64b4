"""System-log datagrams as the device's /dev/log receives them."""
import re
from dataclasses import dataclass

PRIORITY_NAMES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")

# "<PRI>" then an optional RFC 3164 time stamp, then "tag: " or "tag[pid]: ".
_HEADER = re.compile(rb"<(\d{1,3})>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?")
_TAG = re.compile(rb"([^\s:\[\]]*)(?:\[(\d+)\])?: ")
# RFC 5424: "<PRI>1 TIMESTAMP HOST APP PROCID MSGID SD MSG"
_RFC5424 = re.compile(rb"<(\d{1,3})>1 \S+ \S+ (\S+) (\S+) \S+ (?:-|(?:\[.*?\])+) ?")


@dataclass(frozen=True)
class LogRecord:
    priority: int     # PRI & 7: 3 is LOG_ERR, 7 is LOG_DEBUG
    facility: int     # PRI >> 3
    tag: str
    pid: int | None
    message: str
    raw: bytes

    @property
    def level(self):
        return PRIORITY_NAMES[self.priority]

    def __str__(self):
        return f"<{self.level}> {self.tag}: {self.message}"


def parse(datagram):
    raw = bytes(datagram)
    data = raw.rstrip(b"\0\n")
    m = _RFC5424.match(data)
    if m:
        pri = int(m.group(1))
        tag = m.group(2).decode(errors="replace")
        pid = int(m.group(3)) if m.group(3).isdigit() else None
        msg = data[m.end():]
        if msg.startswith(b"\xef\xbb\xbf"):
            msg = msg[3:]
        return LogRecord(pri & 7, pri >> 3, "" if tag == "-" else tag, pid,
                         msg.decode(errors="replace"), raw)
    m = _HEADER.match(data)
    if not m:
        return LogRecord(6, 1, "", None, data.decode(errors="replace"), raw)
    pri = int(m.group(1))
    rest = data[m.end():]
    t = _TAG.match(rest)
    if t:
        tag = t.group(1).decode(errors="replace")
        pid = int(t.group(2)) if t.group(2) else None
        rest = rest[t.end():]
    else:
        tag, pid = "", None
    return LogRecord(pri & 7, pri >> 3, tag, pid, rest.decode(errors="replace"), raw)
