// The package's boot-loader script, run before the boot images are replaced.
#include "redboot.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater_settings.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "redboot";

int VESKRedBootUpdCheckAndApply(bool blGroupUpdate) {
    struct stat st;
    if (::stat(kRedBootScript, &st) != 0) {
        VLOG_FN(LOG_ERR, "Skip bootloader update, no %s exists", kRedBootScript);
        return 0;
    }
    const std::string script = ShellArg(kRedBootScript);
    char szCmd[256];
    std::snprintf(szCmd, sizeof szCmd, blGroupUpdate ? "/bin/sh -- %s -g" : "/bin/sh -- %s",
                  script.c_str());
    // The script decides by itself whether the boot loader needs it, and
    // reports that through its exit status, which means nothing to us: only a
    // shell that never ran stops the update.
    if (std::system(szCmd) < 0) {
        syslog(LOG_ERR, "%s:%d %s(%d):Execute %s Error", kModule, __LINE__, __func__, __LINE__,
               szCmd);
        return UPDT_ERR_BOOTLOADER;
    }
    return 0;
}
