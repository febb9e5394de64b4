// BIOS update through the board vendor's flash tool.
#include "bios.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "factory.h"
#include "updater_path_test.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "bios";

namespace {

// The tool reads the firmware through the physical memory device, which a
// system without it may lack.
constexpr char kMemDev[] = "/dev/mem";
constexpr mode_t kMemDevMode = 0640;

// Steps from the image test to the tool run; the module removal follows in
// BiosUpdate on every path.
int BiosFlash() {
    if (!UPDTPathExists(kBiosImage)) {
        VLOG(LOG_ERR,
             "No image provided, skip BIOS updating. System updating sequence continue...\n");
        return 0;
    }
    // Neither value changes the flashing; a system that cannot tell them is
    // not one the tool was made for.
    char szHwVersion[kHwVersionSize];
    if (HwVersionGet(szHwVersion, sizeof szHwVersion) != 0) {
        VLOG(LOG_ERR, "Failed to get model");
        return -1;
    }
    struct utsname uts;
    if (::uname(&uts) != 0) {
        VLOG(LOG_ERR, "fail to get architecture type");
        return -1;
    }

    char szModule[256];
    std::snprintf(szModule, sizeof szModule, "%s/%s", kBiosModuleDir, kBiosModuleFile);
    if (!UPDTPathExists(kBiosToolConfig) || !UPDTPathExists(kBiosTool) ||
        !UPDTPathExists(szModule)) {
        VLOG(LOG_ERR, "Bios upgrade needed file not exist, skip BIOS updating");
        return -1;
    }
    if (::mknod(kMemDev, S_IFCHR | kMemDevMode, ::makedev(1, 1)) != 0 && errno != EEXIST) {
        VLOG(LOG_ERR, "fail to mknod /dev/mem, errno=%d", errno);
        return -1;
    }
    if (VLIBCProcExec("/sbin/insmod", szModule) != 0) {
        VLOG(LOG_ERR, "insert module failed!");
        return -1;
    }
    if (VESKEfiPartSwitch(kBootSwitchMount) != 0) {
        VLOG(LOG_ERR, "fail to mount ESP");
        return -1;
    }

    const std::string tool = ShellArg(kBiosTool);
    const std::string image = ShellArg(kBiosImage);
    char szCmd[256];
    std::snprintf(szCmd, sizeof szCmd, "./%s %s -BIOS -ALL -N", tool.c_str(), image.c_str());
    int ret = 0;
    // -1 (the shell did not run, or was killed) never counts as a written BIOS.
    const int code = VLIBCProcSystem(szCmd);
    if (code != kBiosToolDone && code != kBiosToolDoneOther) {
        VSETERR(VERR_CHILD);
        VLOG(LOG_ERR, "%s failed! %d", szCmd, code);
        ret = -1;
    }
    // The tool may fail half-way; the partition goes back either way.
    if (VESKEfiPartSwitch(0) != 0) VLOG(LOG_ERR, "fail to umount ESP");
    return ret;
}

}  // namespace

int BiosUpdate() {
    const int ret = BiosFlash();
    // Also when it was never loaded: a module left by an earlier, interrupted
    // run must not stay in the kernel.
    (void)VLIBCProcExec("/sbin/rmmod", kBiosModuleName);
    return ret;
}
