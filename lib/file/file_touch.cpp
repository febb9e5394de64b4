#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/file.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_touch";

int VLIBCFileIsRegular(const char* path) {
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int VLIBCFileTouch(const char* path) {
    if (!path) {
        VLOG(LOG_ERR, "Bad parameters");
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // An existing file keeps its content and times.
    if (VLIBCFileIsRegular(path)) return 0;
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) {
        VLOG(LOG_ERR, "file exist: %s, errno=%m", path);
        VSETERR(VERR_OPEN);
        return -1;
    }
    return 0;
}
