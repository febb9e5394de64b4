"""File trees given by tests: {path: content}."""
import hashlib
import os
from dataclasses import dataclass

from .errors import DevsimError


@dataclass(frozen=True)
class File:
    data: bytes | str = b""
    mode: int = 0o644
    uid: int = 0
    gid: int = 0

    def content(self):
        return self.data.encode() if isinstance(self.data, str) else bytes(self.data)

    def digest(self):
        return (b"F%o:%d:%d:" % (self.mode, self.uid, self.gid)) + \
            hashlib.sha256(self.content()).digest()


@dataclass(frozen=True)
class Symlink:
    target: str

    def digest(self):
        return b"L" + self.target.encode()


@dataclass(frozen=True)
class Dir:
    mode: int = 0o755

    def digest(self):
        return b"D%o" % self.mode


def as_entry(value):
    if isinstance(value, (File, Symlink, Dir)):
        return value
    if isinstance(value, (str, bytes, bytearray)):
        return File(bytes(value) if isinstance(value, bytearray) else value)
    raise DevsimError(f"a file's content must be str, bytes, File, Symlink or Dir, not {type(value)}")


def normalize_files(files):
    """{"/abs/path": entry} with every value turned into File/Symlink/Dir."""
    out = {}
    for path, value in (files or {}).items():
        p = os.path.normpath("/" + str(path).strip("/"))
        if p == "/":
            raise DevsimError("a file cannot be the root directory")
        out[p] = as_entry(value)
    return out


def write_entry(full, entry):
    """Creates one entry at a host path (parents must exist)."""
    if isinstance(entry, Dir):
        os.makedirs(full, exist_ok=True)
        os.chmod(full, entry.mode)
    elif isinstance(entry, Symlink):
        if os.path.lexists(full):
            os.unlink(full)
        os.symlink(entry.target, full)
    else:
        with open(full, "wb") as f:
            f.write(entry.content())
        os.chmod(full, entry.mode)
        if entry.uid or entry.gid:
            os.chown(full, entry.uid, entry.gid)


def write_tree(root, files):
    """Writes {"/path": entry} under a host directory, parents first."""
    for path in sorted(files, key=lambda p: p.count("/")):
        full = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        write_entry(full, files[path])


def files_from_dir(root):
    """{"/path": entry} for everything under a host directory."""
    out = {}
    for dirpath, dirs, names in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for n in sorted(dirs):
            full = os.path.join(dirpath, n)
            if os.path.islink(full):
                out[os.path.normpath("/" + os.path.join(rel, n))] = Symlink(os.readlink(full))
            else:
                out[os.path.normpath("/" + os.path.join(rel, n))] = Dir(os.stat(full).st_mode & 0o7777)
        for n in names:
            full = os.path.join(dirpath, n)
            path = os.path.normpath("/" + os.path.join(rel, n))
            if os.path.islink(full):
                out[path] = Symlink(os.readlink(full))
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    out[path] = File(f.read(), os.stat(full).st_mode & 0o7777)
    return out
