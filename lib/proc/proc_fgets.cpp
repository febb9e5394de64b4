#include <errno.h>

#include <cstdio>

#include "proc/proc.h"
#include "vlog.h"

static constexpr const char kModule[] = "proc_fgets";

char* VLIBCProcFgets(char* buffer, int size, FILE* stream) {
    if (!buffer || size <= 0 || !stream) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    // Callers look only at the result; errno is handed back as it was.
    const int saved = errno;
    char* line = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        line = std::fgets(buffer, size, stream);
        if (line || errno != EINTR) break;
    }
    errno = saved;
    return line;
}
