"""The device's root as the test sees it between runs: the writable layer of
the overlay over the host's root filesystem.

Whiteouts (character device 0:0) hide lower entries; a directory with the
opaque attribute hides everything below it in the lower layer. Host paths
below other host mounts (/proc, /dev, /sys...) are not part of the lower
layer: the overlay only sees the root filesystem itself.
"""
import errno
import os
import shutil
import stat

OPAQUE = "trusted.overlay.opaque"


def is_whiteout(st):
    return stat.S_ISCHR(st.st_mode) and st.st_rdev == 0


def _lstat(p):
    try:
        return os.lstat(p)
    except (FileNotFoundError, NotADirectoryError):
        return None


def _opaque(p):
    try:
        return os.getxattr(p, OPAQUE, follow_symlinks=False) == b"y"
    except OSError:
        return False


def host_submounts():
    """Mount points of the host other than "/" (hidden from the lower layer)."""
    points = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            mp = line.split()[4].replace("\\040", " ")
            if mp != "/":
                points.append(mp)
    return points


class Layers:
    def __init__(self, upper, hidden_lower=()):
        self.upper = upper
        self.hidden = tuple(hidden_lower)

    def _lower_visible(self, path):
        for m in self.hidden:
            if path != m and path.startswith(m.rstrip("/") + "/"):
                return False
        return True

    def _entry(self, parts, lower_ok):
        """(upper stat, lower stat) of one path, given whether the lower layer
        still shows through at its parent."""
        rel = "/".join(parts)
        ust = _lstat(os.path.join(self.upper, rel))
        lst = None
        lpath = "/" + rel
        if lower_ok and self._lower_visible(lpath):
            lst = _lstat(lpath)
        return ust, lst

    def resolve(self, path, follow=True, _depth=0):
        """Walks a device path. Returns (canonical device path, layer, stat)
        with layer "upper" or "lower", or (canonical path, None, None) when the
        path does not exist. Symlinks in the middle are always followed."""
        if _depth > 40:
            raise OSError(errno.ELOOP, "too many symlinks", path)
        parts = [p for p in os.path.normpath("/" + path).split("/") if p]
        done = []
        lower_ok = True
        for i, name in enumerate(parts):
            last = i == len(parts) - 1
            cur = done + [name]
            ust, lst = self._entry(cur, lower_ok)
            if ust is not None and is_whiteout(ust):
                return "/" + "/".join(parts), None, None
            top = ust if ust is not None else lst
            layer = "upper" if ust is not None else "lower"
            if top is None:
                return "/" + "/".join(parts), None, None
            if stat.S_ISLNK(top.st_mode) and (follow or not last):
                base = self.upper if layer == "upper" else "/"
                target = os.readlink(os.path.join(base, *cur))
                parent = "/" + "/".join(done)
                new = os.path.normpath(os.path.join(parent, target)) if not target.startswith("/") \
                    else os.path.normpath(target)
                rest = parts[i + 1:]
                return self.resolve("/".join([new] + rest), follow, _depth + 1)
            if last:
                return "/" + "/".join(cur), layer, top
            if not stat.S_ISDIR(top.st_mode):
                raise NotADirectoryError(errno.ENOTDIR, "not a directory", "/" + "/".join(cur))
            if ust is not None:
                if lower_ok and (lst is None or not stat.S_ISDIR(lst.st_mode)
                                 or _opaque(os.path.join(self.upper, *cur))):
                    lower_ok = False
            done = cur
        return "/", "upper", os.lstat(self.upper)

    def host_path(self, path, follow=True):
        canon, layer, _ = self.resolve(path, follow)
        if layer is None:
            return canon, None
        return canon, (os.path.join(self.upper, canon.lstrip("/")) if layer == "upper" else canon)

    def listdir(self, path):
        canon, layer, st = self.resolve(path)
        if layer is None:
            raise FileNotFoundError(errno.ENOENT, "no such directory", path)
        if not stat.S_ISDIR(st.st_mode):
            raise NotADirectoryError(errno.ENOTDIR, "not a directory", path)
        names = {}
        up = os.path.join(self.upper, canon.lstrip("/"))
        lower_ok = self._lower_shows(canon)
        if os.path.isdir(up) and not os.path.islink(up):
            for n in os.listdir(up):
                names[n] = not is_whiteout(os.lstat(os.path.join(up, n)))
            if _opaque(up):
                lower_ok = False
        if lower_ok and self._lower_visible(canon) and os.path.isdir(canon):
            if canon == "/" or not any(canon == m for m in self.hidden):
                for n in os.listdir(canon):
                    names.setdefault(n, True)
        return sorted(n for n, shown in names.items() if shown)

    def _lower_shows(self, canon):
        """Whether the lower layer shows through at a canonical directory."""
        parts = [p for p in canon.split("/") if p]
        for i in range(1, len(parts) + 1):
            up = os.path.join(self.upper, *parts[:i])
            st = _lstat(up)
            if st is None:
                continue
            if is_whiteout(st) or (stat.S_ISDIR(st.st_mode) and _opaque(up)):
                return False
            if not stat.S_ISDIR(st.st_mode):
                return False
        return True

    def prepare_write(self, path):
        """Host path in the upper layer where a write to the device path must
        land. Symlinks above it are followed inside the device; the entry
        itself is replaced, never written through. Parent directories are
        created, whiteouts above it turned into opaque directories."""
        canon, _, _ = self.resolve(path, follow=False)
        parts = [p for p in canon.split("/") if p]
        self._ensure_dirs(parts[:-1])
        full = os.path.join(self.upper, *parts)
        fst = _lstat(full)
        if fst is not None and is_whiteout(fst):
            os.unlink(full)
        return canon, full

    def _ensure_dirs(self, parts):
        for i in range(1, len(parts) + 1):
            up = os.path.join(self.upper, *parts[:i])
            ust = _lstat(up)
            if ust is not None and stat.S_ISDIR(ust.st_mode):
                continue
            if ust is not None:   # a whiteout or a file: becomes a fresh directory
                os.unlink(up)
                os.mkdir(up, 0o755)
                os.setxattr(up, OPAQUE, b"y")
                continue
            lower = "/" + "/".join(parts[:i])
            shows = self._lower_shows(os.path.dirname(lower)) and self._lower_visible(lower)
            lst = _lstat(lower) if shows else None
            if lst is not None and stat.S_ISDIR(lst.st_mode):
                os.mkdir(up, stat.S_IMODE(lst.st_mode))
                os.chown(up, lst.st_uid, lst.st_gid)
            else:
                os.mkdir(up, 0o755)

    def remove(self, path):
        """Removes a file or a whole directory tree from the device."""
        canon, layer, _ = self.resolve(path, follow=False)
        if layer is None:
            raise FileNotFoundError(errno.ENOENT, "no such file", path)
        _, full = self.prepare_write(canon)
        if os.path.isdir(full) and not os.path.islink(full):
            shutil.rmtree(full)
        elif os.path.lexists(full):
            os.unlink(full)
        lower = canon
        if self._lower_shows(os.path.dirname(lower)) and self._lower_visible(lower) \
                and os.path.lexists(lower):
            os.mknod(full, stat.S_IFCHR | 0o600, 0)
