#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/file.h"
#include "file/fixed_file.h"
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
    // An existing file of ours keeps its content and times. Markers live in
    // shared directories: a link, FIFO or another user's file there is
    // replaced, never followed or opened.
    if (VLIBCFixedFileEnsure(path, 0666) != 0) {
        VLOG(LOG_ERR, "file exist: %s, errno=%m", path);
        VSETERR(VERR_OPEN);
        return -1;
    }
    return 0;
}
