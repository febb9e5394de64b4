// Whether the new system can run next to the cluster's current version,
// decided by the running system's build number and fix level.
#include <fcntl.h>

#include <cstdlib>

#include "ccc/ccc.h"
#include "ccc/ccc_internal.h"
#include "file/fixed_file.h"
#include "raii.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "ccc";

namespace {

struct CompatibilityRecord {
    long vernum = kCCCDefaultVernum;
    long critnum = kCCCDefaultCritnum;
};

// The record of this build, or the one of the override file when it holds
// both keys with a value.
CompatibilityRecord GetRecord() {
    CompatibilityRecord rec;
    if (!VLIBCFixedFlagExists(kCCCRecordOverride)) return rec;
    {
        // Its content decides too: one that another user may write is not
        // ours (refused and logged naming the path). Trusted in the sticky
        // "/tmp", the name keeps reaching this file for the reads below.
        UniqueFd fd(VLIBCFixedFileOpen(kCCCRecordOverride, O_RDONLY));
        if (!fd) return rec;
    }
    char szVernum[64] = "";
    char szCritnum[16] = "";
    if (VLIBCFileGetKeyValue(kCCCRecordOverride, "vernum_compatible", szVernum, sizeof szVernum,
                             0) <= 1 ||
        VLIBCFileGetKeyValue(kCCCRecordOverride, "critnum_compatible", szCritnum, sizeof szCritnum,
                             0) <= 1)
        return rec;
    rec.vernum = std::strtol(szVernum, nullptr, 10);
    rec.critnum = std::strtol(szCritnum, nullptr, 10);
    VLOG(LOG_ERR, "use compatibility.record.overwrite.qc %d:%d", static_cast<int>(rec.vernum),
         static_cast<int>(rec.critnum));
    return rec;
}

}  // namespace

int CCCCheckCompatibility() {
    char szBuild[64] = "";
    if (VLIBCFileGetKeyValue(kCCCVersionPath, "buildnumber", szBuild, sizeof szBuild, 0) < 1) {
        VLOG(LOG_ERR, "Get buildnumber fail[0x%04X %s:%d]", VERR_ARGS);
        return 1;
    }
    char szFix[64] = "";
    if (VLIBCFileGetKeyValue(kCCCVersionPath, "smallfixnumber", szFix, sizeof szFix, 0) < 1) {
        VLOG(LOG_ERR, "Get smallfixnumber fail[0x%04X %s:%d]", VERR_ARGS);
        szFix[0] = '\0';
    }
    const long build = std::strtol(szBuild, nullptr, 10);
    const long fix = std::strtol(szFix, nullptr, 10);

    const CompatibilityRecord rec = GetRecord();
    if (build < rec.vernum) return 2;
    if (build > rec.vernum) return 0;
    return fix < rec.critnum ? 2 : 0;
}
