// The soft checks of the compatibility precheck: nothing here blocks the
// update, it only gathers what the user must read first.
#include <libgen.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "raii.h"
#include "updater_path_test.h"
#include "updater_precheck.h"
#include "updater_precheck_internal.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

struct PackageRow {
    const char* szId;    // directory under "/var/packages"
    const char* szName;  // name shown to the user
};

constexpr PackageRow kIncompatiblePackages[] = {
    {"MarvelCrate", "MarvelCrate"},
    {"yNimbus", "yNimbus"},
};
constexpr PackageRow kNeverSupportedPackages[] = {
    {"Tollbooth", "Tollbooth"},    {"FlowSplitter", "FlowSplitter"},
    {"EpochSave", "Epoch Save"},   {"FarShelfSave", "FarShelf Save"},
    {"GateSentry", "Gate Sentry"},
};

constexpr const char kOfficeInfo[] = "/var/packages/Spreadsheet/INFO";
constexpr const char kCloudInfo[] = "/var/packages/SkyDock/INFO";
// The function named in the volume messages: the log readers know it by it.
constexpr const char kCheckName[] = "CheckPackageSizeFullVolume";

// The package note: the list item of every present package of the table.
template <size_t N>
void AppendPresent(const PackageRow (&rows)[N], SzList** pList) {
    for (const PackageRow& row : rows) {
        char szPath[256];
        std::snprintf(szPath, sizeof szPath, "/var/packages/%s/enabled", row.szId);
        if (!VLIBCFileIsRegular(szPath)) continue;
        char szItem[256];
        std::snprintf(szItem, sizeof szItem, "<li style=\"list-style-position: inside;\">%s</li>",
                      row.szName);
        if (VLIBCSzListAppend(pList, szItem) < 0)
            VLOG(LOG_ERR, "Failed to append %s to list", row.szName);
    }
}

// "<text><br>" of a strings-file text; a missing text still leaves "<br>".
void TextNote(const char* szStrings, const char* szKey, char* szNote, size_t cbNote) {
    char szText[512];
    PrecheckGetText(szStrings, szKey, szText, sizeof szText);
    std::snprintf(szNote, cbNote, "%s<br>", szText);
}

// The full-volume note, the walk over the "/volume" mounts: 0 when an internal volume
// has more than llNeed KiB free or there is no internal volume, else -1.
int WalkVolumes(const SzList* paths, int64_t llNeed) {
    int nExternal = 0;
    for (int i = 0; i < paths->nCount; ++i) {
        const char* szPath = VLIBCSzListGet(paths, i);
        VolumePath vp{};
        if (VESKVolumePathParse(szPath, &vp) != 1 || vp.nType != VOL_LOC_INTERNAL) {
            ++nExternal;
            continue;
        }
        const uint64_t ullAvail = VESKFSGetFSAvailSize(szPath) / 1024;
        if (llNeed < 0 || ullAvail > static_cast<uint64_t>(llNeed)) {
            if (paths->nCount != nExternal)
                VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]",
                     kCheckName, paths->nCount, nExternal);
            return 0;
        }
    }
    // Only USB and eSATA volumes: nothing the update can be unpacked to here,
    // and nothing to warn about.
    if (nExternal == paths->nCount) return 0;
    VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kCheckName,
         paths->nCount, nExternal);
    return -1;
}

// The full-volume note: 0 when the volume is fine, -1 when the user gets the full-volume
// note (also when the mounts cannot be listed).
int FullVolumeCheck(int64_t llNeed) {
    int rc = -1;
    SzListOwner paths(VLIBCSzListAlloc(1024));
    if (paths) {
        const FSPathFilter filter{"/volume", VFS_ENUM_RW};
        if (VESKFSPathEnum(&filter, &paths.p) != 0)
            VLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n",
                 static_cast<int>(VLIBCErrorCodeGet()));
        else
            rc = WalkVolumes(paths.get(), llNeed);
    }
    VLOG(LOG_ERR, "%s, err=%d", kCheckName, rc);
    return rc;
}

// The office note: for an office suite older than version 3.
void OfficeNote(const char* szStrings, char* szNote, size_t cbNote) {
    szNote[0] = '\0';
    if (!UPDTPathExists(kOfficeInfo)) return;
    char szVersion[32];
    if (VLIBCFileGetKeyValue(kOfficeInfo, "version", szVersion, sizeof szVersion, 0) < 1) {
        VLOG(LOG_ERR, "Failed to get Office version" VERR_FMT, VERR_ARGS);
        return;
    }
    if (!UPDTPrecheckOfficeIsOld(szVersion)) return;
    TextNote(szStrings,
             VLIBCFileIsRegular(kCloudInfo) ? "update_to_office3_and_replace_cloud"
                                            : "update_to_office3",
             szNote, cbNote);
}

// The VM note: for a VM cluster that turns incompatible.
void VmNote(const char* szStrings, char* szNote, size_t cbNote) {
    szNote[0] = '\0';
    if (CCCIsRunning() != 1) return;
    const int r = CCCUpgradePreSoftCheck();
    if (static_cast<unsigned>(r) > 1) {
        VLOG(LOG_ERR, "VMM precheck softcheck error: [%d].", r);
        return;
    }
    if (r == 1)
        TextNote(szStrings, "vmm_will_enter_incompatible_after_update_desc", szNote, cbNote);
}

int SoftCheckFailed() {
    VLOG(LOG_ERR, "soft check failed");
    return UPDT_PRECHECK_NOTICE;
}

}  // namespace

int PrecheckSoftCheck(const char* szStrings, const char* szProgramPath) {
    SzListOwner incompatible(VLIBCSzListAlloc(512));
    SzListOwner never(VLIBCSzListAlloc(512));
    if (!incompatible || !never) {
        VLOG(LOG_ERR, "Failed to allocate list");
        return SoftCheckFailed();
    }

    AppendPresent(kIncompatiblePackages, &incompatible.p);
    AppendPresent(kNeverSupportedPackages, &never.p);
    char szPackageNote[kPrecheckReasonSize] = "";
    if (incompatible->nCount > 0 || never->nCount > 0) {
        char szIncompatibleHead[512];
        char szNeverHead[512];
        PrecheckGetText(szStrings, "incompatible_desc", szIncompatibleHead,
                        sizeof szIncompatibleHead);
        PrecheckGetText(szStrings, "never_support_desc", szNeverHead, sizeof szNeverHead);
        (void)UPDTPrecheckPackageNote(szPackageNote, sizeof szPackageNote, incompatible.get(),
                                      szIncompatibleHead, never.get(), szNeverHead);
    }

    UniqueMalloc<char> copy(::strdup(szProgramPath));
    if (!copy) {
        VLOG(LOG_ERR, "Failed to strdup, err=%m");
        return SoftCheckFailed();
    }
    UPDTPatchVersionInfo patch;
    int err = 0;
    if (UPDTGetPatchVersionInfo(::dirname(copy.get()), &patch, &err) != 0) {
        VLOG(LOG_ERR, "Failed to get patch info, errorNum = %d", err);
        return SoftCheckFailed();
    }

    // The packages are unpacked twice over while the update installs them. A
    // size too large to double needs more than any volume has.
    const int64_t llSize = patch.llPackageExtractSize;
    const int64_t llNeed = llSize > std::numeric_limits<int64_t>::max() / 2
                               ? std::numeric_limits<int64_t>::max()
                               : 2 * llSize;
    char szVolumeNote[1024] = "";
    if (FullVolumeCheck(llNeed) != 0)
        TextNote(szStrings, "full_volume_desc", szVolumeNote, sizeof szVolumeNote);

    char szOfficeNote[1024];
    OfficeNote(szStrings, szOfficeNote, sizeof szOfficeNote);
    char szVmNote[1024];
    VmNote(szStrings, szVmNote, sizeof szVmNote);

    char szReason[kPrecheckReasonSize] = "";
    for (const char* szNote : {szPackageNote, szVolumeNote, szOfficeNote, szVmNote})
        UPDTPrecheckAppend(szReason, sizeof szReason, szNote);

    char szLeading[1024];
    PrecheckGetText(szStrings, "must_read_description_short", szLeading, sizeof szLeading);
    PrecheckSetResult("leading_note", szLeading);
    PrecheckSetResult("can_continue", "yes");
    PrecheckSetResult("reason", szReason);

    if (szReason[0] == '\0') return UPDT_PRECHECK_OK;
    VLOG(LOG_ERR, "Inform user or block update flow");
    return UPDT_PRECHECK_NOTICE;
}
