// Compatibility precheck of the -p run mode: tells the user, before an
// update, which installed packages, volumes or cluster roles block it or need
// attention. The verdict goes to "/tmp/customized_reason" as the keys
// "can_continue", "reason" (HTML fragments joined by "<br>") and, after the
// soft checks, "leading_note"; the texts come from the update package's
// strings file "<package dir>/texts/<language>/strings".
#pragma once

#include <cstddef>

struct SzList;
struct UPDTRunSettings;
struct UPDTSysVersionInfo;

inline constexpr const char kUPDTPrecheckResultPath[] = "/tmp/customized_reason";

// Results of CheckPackageSizeFullVolume.
enum : int {
    UPDT_PRECHECK_OK = 0,       // go ahead without a message, or the precheck does not apply
    UPDT_PRECHECK_NOTICE = 62,  // blocked, informed, or the precheck failed
};

// Runs the precheck for the package of the settings' program path in the
// settings' language. Returns 0 or 62. On the passive node of a
// running HA cluster it returns 0 at once and leaves the result file alone;
// otherwise the result file is removed first and written by the check that
// decides.
int CheckPackageSizeFullVolume(const UPDTRunSettings* s);

// Copies a package text into dst (cb bytes, cut to cb - 1) with its first
// "%s" replaced by value. The text is never used as a format: any other "%"
// sequence, a second "%s" included, is copied as it stands. A text without
// "%s" is copied unchanged. Null text or value count as empty.
void UPDTPrecheckFillPlaceholder(char* dst, size_t cb, const char* szText, const char* szValue);

// Appends src to the text in dst (cb bytes), cut at cb - 1.
void UPDTPrecheckAppend(char* dst, size_t cb, const char* szSrc);

// The release to recommend to a system too old for the package: "2.1" up to
// version 2.0, "4.3" up to 4.2, "5.0" up to 4.99, then "5.2-5565" up to build
// 5564 and "6.0-7321" for any other system.
const char* UPDTPrecheckRecommendVersion(const UPDTSysVersionInfo* pSys);

// The package note of the soft checks from the list items of the present
// incompatible and never-supported packages: "<head><items><br>" for each
// list that has items (incompatible first), cut to cb - 1. Empty when neither
// has items. Either list may be null. Returns 0, or -1 when a list could not
// be joined (logged; that list's items are then left out).
int UPDTPrecheckPackageNote(char* dst, size_t cb, const SzList* incompatible,
                            const char* szIncompatibleHead, const SzList* neverSupported,
                            const char* szNeverHead);

// 1 when the office suite version text (for example "2.3.1-1234") has a first
// "."-separated token whose decimal value is not 0 and at most 2: the suite
// must be updated to version 3 first. 0 otherwise, also when the version
// cannot be split (logged).
int UPDTPrecheckOfficeIsOld(const char* szVersion);
