/*
 * Reports whether a flag file is present as 1 or 0. It counts a file that fixed::Judge rates
 * trusted, or a regular file owned by root whose only objection came back as EPERM.
 */
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "file/fixed_file.h"
#include "file/fixed_file_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "fixed_flag_exists";

int VLIBCFixedFlagExists(const char* path) {
    // A null path or a failed parent check reads as no flag, with nothing logged here.
    if (!path || fixed::ParentCheck(path) != 0) return 0;
    struct stat st {};
    const char* why = nullptr;
    int err = 0;
    char buf[64];
    switch (fixed::Judge(path, &st, &why, &err, buf, sizeof buf)) {
        case fixed::State::kTrusted:
            return 1;
        case fixed::State::kMissing:
            return 0;
        case fixed::State::kError:
        case fixed::State::kUntrusted:
            break;
    }
    // Only what root made counts; a flag writable by others is still root's.
    if (err == EPERM && S_ISREG(st.st_mode) && st.st_uid == 0) return 1;
    VLOG(LOG_WARNING, "flag %s %s, ignored", path, why);
    return 0;
}
