"""Device simulator: throw-away simulated devices for running the updater and
its helpers as root without touching the host.

    from devsim import Session, Image, Volume
    with Session() as s:
        dev = s.device(boot={2: Image("ext2", 32768, {"zImage": b"..."})},
                       volumes={"/volume1": Volume(free_kib=65536)})
        r = dev.run(["/bin/sh", "-c", "mount -t ext2 /dev/veskboot2 /mnt && ls /mnt"])
        r.rc, r.stdout, r.logs, dev.image(2).files()
"""
from .background import Background
from .device import DEFAULT_KERNEL, Device, Volume, default_boot
from .errors import DevsimError, NeedsRoot
from .images import Image, ImageView
from .runner import RunResult
from .session import Session, check_host, default_session
from .standin import Call, Reply, StandIn
from .syslog import LogRecord
from .tree import Dir, File, Symlink

__all__ = ["Session", "Device", "Image", "ImageView", "Volume", "File", "Dir", "Symlink",
           "Reply", "StandIn", "Call", "RunResult", "Background", "LogRecord", "DevsimError",
           "NeedsRoot", "DEFAULT_KERNEL", "default_boot", "default_session", "check_host"]
