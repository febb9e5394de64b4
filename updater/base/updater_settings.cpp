// The run settings record and the driver's one text cutter.
#include "updater_settings.h"

#include <cstdio>

namespace {

UPDTRunSettings gSettings;

}  // namespace

UPDTRunSettings* UPDTRunSettingsGet() { return &gSettings; }

void UPDTCopyCut(char* dst, size_t cb, const char* src) {
    if (!dst || cb == 0) return;
    std::snprintf(dst, cb, "%s", src ? src : "");
}
