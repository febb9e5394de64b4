// The compatibility precheck of -p: the blocking checks in their order, then
// the soft checks (updater_precheck_soft.cpp). The first blocking condition
// ends the run with "can_continue" "no" and its reason.
#include "updater_precheck.h"

#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ha/ha.h"
#include "raii.h"
#include "updater_precheck_internal.h"
#include "updater_settings.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

constexpr const char kStringsFormat[] = "%s/texts/%s/strings";
// Builds from this one on are new enough to take the package directly.
constexpr int32_t kMinDirectBuild = 7321;
// A volume holding iSCSI LUNs needs more than this free for the update.
constexpr uint64_t kIscsiMinFreeBytes = 104857600;
// The LDAP server cannot run on a cluster of these builds after the update.
constexpr int32_t kLdapMaxBuild = 15016;
constexpr const char kPkgTool[] = "/usr/vesk/bin/veskpkg";
// Packages that cannot stay installed on an HA cluster.
constexpr const char* kConflictPackages[] = {"ExaPool"};
constexpr const char kSkipDrCheck[] = "/tmp/.skip_dr_upgrade_check";

// Sets the blocking verdict; the caller logs its final message and returns 62.
void Block(const char* szReason) {
    PrecheckSetResult("can_continue", "no");
    PrecheckSetResult("reason", szReason);
}

// The VM cluster must be healthy with no guest running. 0 to go on, 62 when blocked.
int VmHardCheck(const char* szStrings) {
    if (CCCIsRunning() != 1) return UPDT_PRECHECK_OK;
    const int r = CCCUpgradePreHardCheck();
    if (r == 0) return UPDT_PRECHECK_OK;
    if (r != 1 && r != 2) {
        VLOG(LOG_ERR, "Unknown error %d when precheck", r);
        return UPDT_PRECHECK_OK;
    }
    char szText[8192];
    PrecheckGetText(szStrings, "vmm_incompatible_upgrade_suggest", szText, sizeof szText);
    Block(szText);
    VLOG(LOG_ERR, "vmm related check fail %d.", r);
    return UPDT_PRECHECK_NOTICE;
}

// The running system must be new enough for a direct update. 0 to go on, 62
// when too old (or unreadable).
int VersionCheck(const char* szStrings) {
    UPDTSysVersionInfo sys;
    int err = 0;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        VLOG(LOG_ERR, "Failed to get system info, errorNum = %d", err);
        VLOG(LOG_ERR, "Failed to parse version to update");
        return UPDT_PRECHECK_NOTICE;
    }
    if (sys.iBuildNumber >= kMinDirectBuild) return UPDT_PRECHECK_OK;

    VLOG(LOG_ERR, "orgVOSVersion=%d", sys.iVersion);
    char szRequired[128];
    std::snprintf(szRequired, sizeof szRequired, "%s %s", sys.szOsName,
                  UPDTPrecheckRecommendVersion(&sys));
    char szText[512];
    PrecheckGetText(szStrings, "not_enough_version", szText, sizeof szText);
    char szReason[kPrecheckReasonSize];
    UPDTPrecheckFillPlaceholder(szReason, sizeof szReason, szText, szRequired);
    PrecheckSetResult("can_continue", "no", false);
    PrecheckSetResult("reason", szReason);
    // Without the text the package has nothing to say about old systems.
    if (szReason[0] == '\0') return UPDT_PRECHECK_OK;
    VLOG(LOG_ERR, "Version not enough");
    return UPDT_PRECHECK_NOTICE;
}

// 1 when the LUN configuration of the volume has a section, 0 when not, -1
// when no section list could be had.
int HasIscsiLuns(const char* szVolume) {
    static constexpr const char* kLunConfs[] = {"%s/@iSCSITrg/iscsi_lun.conf",
                                                "%s/@iSCSI/LUN/iscsi_lun.conf"};
    for (const char* fmt : kLunConfs) {
        SzListOwner sections(VLIBCSzListAlloc(1024));
        if (!sections) {
            VLOG(LOG_ERR, "Failed to allocate memory for list." VERR_FMT, VERR_ARGS);
            return -1;
        }
        char szPath[256];
        std::snprintf(szPath, sizeof szPath, fmt, szVolume);
        if (VLIBCFileIsRegular(szPath) && VLIBCFileEnumSection(szPath, &sections.p) >= 1) return 1;
    }
    return 0;
}

// A volume holding iSCSI LUNs needs free room. 0 to go on, 62 when a volume
// with LUNs is too full.
int IscsiCheck(const char* szStrings) {
    VolumeInfo* vols = VESKVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_EUNIT, 0);
    ScopeExit freeVols([&vols] { VESKVolumeInfoListFree(vols); });
    for (const VolumeInfo* v = vols; v; v = v->pNext) {
        if (VESKFSGetFSAvailSize(v->szMountPath) > kIscsiMinFreeBytes) continue;
        const int luns = HasIscsiLuns(v->szMountPath);
        if (luns < 0) {
            VLOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
            return UPDT_PRECHECK_NOTICE;
        }
        if (luns == 0) continue;
        VLOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s", v->szMountPath);
        char szText[512];
        PrecheckGetText(szStrings, "full_volume_desc", szText, sizeof szText);
        char szVolume[32];
        UPDTCopyCut(szVolume, sizeof szVolume, v->szMountPath);
        char szReason[kPrecheckReasonSize];
        std::snprintf(szReason, sizeof szReason, "%s<br>[%s]", szText, szVolume);
        Block(szReason);
        VLOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
        return UPDT_PRECHECK_NOTICE;
    }
    return UPDT_PRECHECK_OK;
}

// An HA cluster of an old build cannot keep its LDAP server. 0 to go on, 62
// when blocked or the system is unreadable.
int LdapCheck(const char* szStrings) {
    if (!ha_is_running()) return UPDT_PRECHECK_OK;
    UPDTSysVersionInfo sys;
    int err = 0;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        VLOG(LOG_ERR, "Failed to get system info, errorNum = %d", err);
        VLOG(LOG_ERR, "Failed to check ldap server enable state.");
        return UPDT_PRECHECK_NOTICE;
    }
    if (sys.iBuildNumber > kLdapMaxBuild || !VESKServiceIsEnabled("ldap-server"))
        return UPDT_PRECHECK_OK;
    char szText[512];
    PrecheckGetText(szStrings, "ldap_with_vha_desc", szText, sizeof szText);
    char szReason[kPrecheckReasonSize];
    std::snprintf(szReason, sizeof szReason, "%s<br>", szText);
    Block(szReason);
    VLOG(LOG_ERR, "Failed to check ldap server enable state.");
    return UPDT_PRECHECK_NOTICE;
}

// Packages that cannot stay on an HA cluster. 0 to go on, 62 when a
// conflicting package is installed.
int ConflictCheck(const char* szStrings) {
    if (!ha_is_running()) return UPDT_PRECHECK_OK;
    char szConflict[512] = "";
    for (const char* szPkg : kConflictPackages) {
        if (VLIBCProcExec(kPkgTool, "version", szPkg) != 0) continue;
        if (szConflict[0] != '\0') UPDTPrecheckAppend(szConflict, sizeof szConflict, ", ");
        UPDTPrecheckAppend(szConflict, sizeof szConflict, szPkg);
    }
    if (szConflict[0] == '\0') return UPDT_PRECHECK_OK;
    char szText[512];
    PrecheckGetText(szStrings, "not_supported_pkg_for_vha", szText, sizeof szText);
    char szReason[kPrecheckReasonSize];
    UPDTPrecheckFillPlaceholder(szReason, sizeof szReason, szText, szConflict);
    Block(szReason);
    VLOG(LOG_ERR, "Failed to check if any conflict pkg exists.");
    return UPDT_PRECHECK_NOTICE;
}

// No update while disaster recovery runs. 0 to go on, 62 while it runs.
int DrCheck(const char* szStrings) {
    if (!VESKConfSystemDRRunning() || VLIBCFixedFlagExists(kSkipDrCheck)) return UPDT_PRECHECK_OK;
    char szText[512];
    PrecheckGetText(szStrings, "block_new_vos_dr_desc", szText, sizeof szText);
    char szReason[kPrecheckReasonSize];
    std::snprintf(szReason, sizeof szReason, "%s<br>", szText);
    Block(szReason);
    VLOG(LOG_ERR, "Failed to upgrade due to some reason in X4DR.");
    return UPDT_PRECHECK_NOTICE;
}

}  // namespace

int CheckPackageSizeFullVolume(const UPDTRunSettings* s) {
    if (ha_is_running() && !ha_is_active_role()) return UPDT_PRECHECK_OK;

    UniqueMalloc<char> copy(::strdup(s->szProgramPath));
    if (!copy) {
        VLOG(LOG_ERR, "Failed to strdup, err=%m");
        return UPDT_PRECHECK_NOTICE;
    }
    // dirname() gives "." for a program started by its bare name, which is
    // then looked for from the current directory.
    char szStrings[4096];
    std::snprintf(szStrings, sizeof szStrings, kStringsFormat, ::dirname(copy.get()),
                  s->szLanguage);
    (void)::unlink(kUPDTPrecheckResultPath);
    if (!VLIBCFileIsRegular(szStrings)) {
        VLOG(LOG_ERR, "Failed to get strings! %s[0x%04X %s:%d]", szStrings, VERR_ARGS);
        return UPDT_PRECHECK_NOTICE;
    }

    for (int (*check)(const char*) :
         {VmHardCheck, VersionCheck, IscsiCheck, LdapCheck, ConflictCheck, DrCheck}) {
        const int rc = check(szStrings);
        if (rc != UPDT_PRECHECK_OK) return rc;
    }
    return PrecheckSoftCheck(szStrings, s->szProgramPath);
}
