// The unit test binary never talks to the host's system log: it defines the
// log calls itself, and every message the code under test logs is kept here.
#pragma once

#include <string>
#include <vector>

struct CapturedLog {
    int priority;  // LOG_ERR, LOG_DEBUG, ... (facility bits removed)
    std::string text;
};

// Messages logged by this thread since the last LogCaptureClear().
const std::vector<CapturedLog>& LogCaptureLines();
void LogCaptureClear();
