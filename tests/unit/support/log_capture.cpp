#include "log_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace {
thread_local std::vector<CapturedLog> t_lines;
}

const std::vector<CapturedLog>& LogCaptureLines() { return t_lines; }
void LogCaptureClear() { t_lines.clear(); }

// These definitions take the place of the C library's for the whole test
// binary, so nothing reaches /dev/log on the machine that runs the tests.
extern "C" {
void vsyslog(int priority, const char* fmt, va_list ap) {
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    t_lines.push_back({LOG_PRI(priority), buf});
}
void syslog(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}
void openlog(const char*, int, int) {}
void closelog() {}
}
