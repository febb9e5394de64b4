// Fixed files in shared directories ("/tmp" and the like, where every user
// may create names). Every program of the system that creates, writes or reads
// such a file goes through these operations, never through a plain open():
// - a link is never followed, a FIFO or device never opened (no hang, no
//   side effect): the path must hold a regular file;
// - a file is trusted only when root (or this process's user) owns it and no
//   one else may write it; in a sticky directory no other user can then
//   remove, rename or replace it, so later opens by name reach the same file;
// - a new file is made under a random name, exclusively, and renamed over
//   the path: whatever was there (link, FIFO, another user's file, an empty
//   directory) is replaced in one step, leaving no moment at which the name
//   is free for a planted link;
// - the directory itself must not be replaceable by another user.
// Every refusal is logged with the path and what is wrong with it.
#pragma once

#include <sys/types.h>

// Opens the trusted regular file at path, flags O_RDONLY or O_RDWR (close-on-
// exec, blocking once opened). A FIFO that root made and only root may write
// is accepted too: a reader root set up there (never another user's). Returns the fd, or -1 with
// errno: ENOENT when nothing is there (not logged), ELOOP for a link, EISDIR for a directory,
// EINVAL for another non-regular file, EPERM for a file another user owns or
// may write, or for an unsafe directory (each logged naming the path).
[[nodiscard]] int VLIBCFixedFileOpen(const char* path, int flags);

// Makes a new empty regular file at path, replacing whatever was there (an
// empty directory is removed; a non-empty one is refused with EISDIR). mode
// loses group and other write. Returns an O_RDWR close-on-exec fd, or -1
// (logged naming the path, errno set).
[[nodiscard]] int VLIBCFixedFileCreate(const char* path, mode_t mode);

// Leaves a trusted regular file at path: an existing trusted file is kept
// with its content, anything else is replaced by a new empty file
// (VLIBCFixedFileCreate). Returns 0, or -1 (logged naming the path).
[[nodiscard]] int VLIBCFixedFileEnsure(const char* path, mode_t mode);

// A flag file whose mere existence means something: 1 when path holds a
// regular file owned by root (or this process's user), 0 otherwise. A link,
// FIFO, directory or a file of another user at the path is ignored and
// logged. Never opens the path.
[[nodiscard]] int VLIBCFixedFlagExists(const char* path);
