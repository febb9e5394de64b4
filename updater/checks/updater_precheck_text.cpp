// Texts of the compatibility precheck: package texts with their placeholder,
// the release to recommend, the package note and the office suite version;
// the strings file they come from and the result file they go to.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "file/fixed_file.h"
#include "raii.h"
#include "updater_precheck.h"
#include "updater_precheck_internal.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

void UPDTPrecheckAppend(char* dst, size_t cb, const char* szSrc) {
    if (!dst || cb == 0 || !szSrc) return;
    const size_t used = ::strnlen(dst, cb - 1);
    const size_t room = cb - 1 - used;
    const size_t n = std::min(room, std::strlen(szSrc));
    std::memcpy(dst + used, szSrc, n);
    dst[used + n] = '\0';
}

void UPDTPrecheckFillPlaceholder(char* dst, size_t cb, const char* szText, const char* szValue) {
    if (!dst || cb == 0) return;
    dst[0] = '\0';
    // The text belongs to the update package: it is copied, never handed to
    // printf, so stray conversions in it cannot read or write anything.
    const std::string_view text = szText ? szText : "";
    const size_t at = text.find("%s");
    if (at == std::string_view::npos) {
        UPDTPrecheckAppend(dst, cb, szText);
        return;
    }
    const std::string_view head = text.substr(0, at);
    const size_t n = std::min(head.size(), cb - 1);
    std::memcpy(dst, head.data(), n);
    dst[n] = '\0';
    UPDTPrecheckAppend(dst, cb, szValue ? szValue : "");
    UPDTPrecheckAppend(dst, cb, szText + at + 2);
}

const char* UPDTPrecheckRecommendVersion(const UPDTSysVersionInfo* pSys) {
    return UPDTVersionTierOf(*pSys).szRelease;
}

int UPDTPrecheckPackageNote(char* dst, size_t cb, const SzList* incompatible,
                            const char* szIncompatibleHead, const SzList* neverSupported,
                            const char* szNeverHead) {
    if (!dst || cb == 0) return -1;
    dst[0] = '\0';
    const bool blIncompatible = incompatible && incompatible->nCount > 0;
    const bool blNever = neverSupported && neverSupported->nCount > 0;
    if (!blIncompatible && !blNever) return 0;

    int rc = 0;
    char szIncompatible[2048] = "";
    char szNever[2048] = "";
    if (blIncompatible &&
        VLIBCSzListDump2Str(incompatible, "", szIncompatible, sizeof szIncompatible) < 0) {
        VLOG(LOG_ERR, "Failed to dump incompatible list to string");
        rc = -1;
    }
    if (blNever && VLIBCSzListDump2Str(neverSupported, "", szNever, sizeof szNever) < 0) {
        VLOG(LOG_ERR, "Failed to dump never_support list to string");
        rc = -1;
    }
    if (blIncompatible && blNever) {
        std::snprintf(dst, cb, "%s%s<br>%s%s<br>", szIncompatibleHead, szIncompatible, szNeverHead,
                      szNever);
    } else if (blIncompatible) {
        std::snprintf(dst, cb, "%s%s<br>", szIncompatibleHead, szIncompatible);
    } else {
        std::snprintf(dst, cb, "%s%s<br>", szNeverHead, szNever);
    }
    return rc;
}

int UPDTPrecheckOfficeIsOld(const char* szVersion) {
    if (!szVersion) return 0;
    SzListOwner tokens(VLIBCSzListAlloc(32));
    if (!tokens) {
        VLOG(LOG_ERR, "Failed to allocate memory" VERR_FMT, VERR_ARGS);
        return 0;
    }
    const int n = VLIBCStrTok(szVersion, ".", &tokens.p);
    if (n < 0) {
        VLOG(LOG_ERR, "Failed to get Office token from %s." VERR_FMT, szVersion, VERR_ARGS);
        return 0;
    }
    if (n == 0) {
        VLOG(LOG_ERR, "Failed to get Office version from %s", szVersion);
        return 0;
    }
    const long major = std::strtol(VLIBCSzListGet(tokens.get(), 0), nullptr, 10);
    return major != 0 && major <= 2 ? 1 : 0;
}

void PrecheckGetText(const char* szStrings, const char* szKey, char* buf, int cb) {
    if (VLIBCFileGetKeyValue(szStrings, szKey, buf, cb, 0) < 1) {
        buf[0] = '\0';
        VLOG(LOG_ERR, "Failed to find key" VERR_FMT, VERR_ARGS);
    }
}

void PrecheckSetResult(const char* szKey, const char* szValue, bool blLogFailure) {
    // In /tmp: the writer reads and replaces the file by name, so it must be
    // a file of ours first.
    (void)VLIBCFixedFileEnsure(kUPDTPrecheckResultPath, 0666);
    if (VLIBCFileSetKeyValue(kUPDTPrecheckResultPath, szKey, szValue, nullptr) < 0 && blLogFailure)
        VLOG(LOG_ERR, "Failed to set key value" VERR_FMT, VERR_ARGS);
}
