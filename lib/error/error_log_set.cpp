/*
 * Appends one line of text to a log file opened for appending with close-on-exec, reporting
 * failures through the thread's error slot.
 */
#include <unistd.h>

#include <cstdio>

#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "error_log_set";

int VLIBCErrorLogSet(const char* path, const char* text) {
    if (!path || !text) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFile fp(std::fopen(path, "a+e"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    // The text and its newline are separate writes, so text written before a failure stays in the
    // file.
    if (std::fprintf(fp.get(), "%s", text) < 0 || std::fprintf(fp.get(), "\n") < 0) {
        VSETERR(VERR_WRITE);
        return -1;
    }
    // Best effort: what was written stays even if the sync fails.
    (void)std::fflush(fp.get());
    (void)::fsync(::fileno(fp.get()));
    return 0;
}
