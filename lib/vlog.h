// The log convention shared by every module. A source file names its module
// once:
//     static constexpr const char kModule[] = "file_get_key_value";
// and then reports through these macros, which add the "module:line " prefix.
#pragma once

#include <syslog.h>

#include "error/error.h"

// "%s:%d <text>": the plain library and driver message.
#define VLOG(prio, fmt, ...) \
    syslog((prio), "%s:%d " fmt, kModule, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "%s:%d %s(%d): <text>": a message that also names the function.
#define VLOG_FN(prio, fmt, ...)                                       \
    syslog((prio), "%s:%d %s(%d): " fmt, kModule, __LINE__, __func__, \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "%s(%d): <text>": the module-tagged form of the boot device code.
#define VLOG_TAG(prio, fmt, ...) \
    syslog((prio), "%s(%d): " fmt, kModule, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The error slot appended to a message about a failed library call:
//     VLOG(LOG_ERR, "VLIBCFileGetKeyValue(%s) failed" VERR_FMT, path, VERR_ARGS);
#define VERR_FMT " [0x%04X %s:%d]"
#define VERR_ARGS \
    static_cast<unsigned>(VLIBCErrorCodeGet()), VLIBCErrorModuleText(), VLIBCErrorLineGet()

// Records a failure of this module at this line in the thread's error slot.
#define VSETERR(code) VLIBCErrorSet((code), kModule, __LINE__)

// The slot's module for printing: "(null)" before the first failure.
inline const char* VLIBCErrorModuleText() {
    const char* m = VLIBCErrorFileGet();
    return m ? m : "(null)";
}
