#include <errno.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "ha/ha.h"

void ha_log(int prio, const char* tag, int line, const char* fmt, ...) {
    // The text is formatted first so that "%m" still sees the caller's errno.
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    // The HA code logs under its own options, whatever the program opened.
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    const char* level = (prio == LOG_INFO) ? "INFO" : "ERROR";
    syslog(prio, "[HA-%s] %s:%d: %s", level, tag ? tag : "", line, text);
}
