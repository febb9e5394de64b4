/*
 * Judges what sits at a fixed path and whether the directory holding it is safe. Both use lstat,
 * so a link is inspected itself and never followed. Ownership means root or the effective user.
 */
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "file/fixed_file_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "fixed_file_judge";

namespace fixed {

namespace {
bool OwnedByUs(uid_t uid) { return uid == 0 || uid == ::geteuid(); }
}  // namespace

State Judge(const char* path, struct stat* st, const char** why, int* err, char* buf, size_t cb,
            bool allowRootFifo) {
    if (::lstat(path, st) != 0) {
        *err = errno;
        *why = "cannot be looked at";
        // lstat may fail for a reason other than ENOENT; then the result is kError, not kMissing.
        return errno == ENOENT ? State::kMissing : State::kError;
    }
    if (S_ISLNK(st->st_mode)) {
        *why = "is a symbolic link";
        *err = ELOOP;
    } else if (S_ISDIR(st->st_mode)) {
        *why = "is a directory";
        *err = EISDIR;
    } else if (S_ISFIFO(st->st_mode) &&
               !(allowRootFifo && OwnedByUs(st->st_uid) && !(st->st_mode & (S_IWGRP | S_IWOTH)))) {
        *why = "is a FIFO";
        *err = EINVAL;
    } else if (!S_ISREG(st->st_mode) && !S_ISFIFO(st->st_mode)) {
        *why = "is not a regular file";
        *err = EINVAL;
    } else if (!OwnedByUs(st->st_uid)) {
        // why then points into the caller's buf and lives only as long as that buffer.
        std::snprintf(buf, cb, "is owned by uid %u", static_cast<unsigned>(st->st_uid));
        *why = buf;
        *err = EPERM;
    } else if (st->st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "is writable by other users";
        *err = EPERM;
    } else {
        return State::kTrusted;
    }
    return State::kUntrusted;
}

int ParentCheck(const char* path) {
    char dir[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    // "x" gives ".", "/x" gives "/" and "/tmp/x" gives "/tmp".
    if (!slash) {
        std::snprintf(dir, sizeof dir, ".");
    } else if (slash == path) {
        std::snprintf(dir, sizeof dir, "/");
    } else {
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    }
    struct stat st {};
    if (::lstat(dir, &st) != 0) return -1;  // errno from lstat: the open that follows fails alike
    // A sticky directory that others may write, such as root's /tmp with mode 1777, still passes.
    // Only group or other write without the sticky bit fails.
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX);
    // A link in place of the directory fails as "not a directory", because lstat reports the link.
    if (S_ISDIR(st.st_mode) && OwnedByUs(st.st_uid) && !shared) return 0;
    VLOG(LOG_ERR, "%s is not safe: directory %s is %s (uid %u, mode %04o)", path, dir,
         S_ISDIR(st.st_mode) ? "replaceable by other users" : "not a directory",
         static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    errno = EPERM;
    return -1;
}

}  // namespace fixed
