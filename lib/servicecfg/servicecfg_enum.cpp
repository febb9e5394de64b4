/*
 * Lists the valid definition files of the definition directory. Names of regular files are read
 * into a private list, and those ending in ".cfg" are joined to the directory and checked with
 * VESKServiceCfgValidate. Each is then either appended to the caller's list or renamed into the
 * "error" folder, so later listings no longer see it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "list/list.h"
#include "raii.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_enum";

namespace {

constexpr char kSuffix[] = ".cfg";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;

bool HasCfgSuffix(const char* name) {
    const size_t len = std::strlen(name);
    // For example, "web.cfg" (length 7) has ".cfg" as its last 4 characters and matches, ".cfg"
    // alone also matches, and "cfg" (length 3) is too short.
    return len >= kSuffixLen && std::strcmp(name + len - kSuffixLen, kSuffix) == 0;
}

// Takes an invalid definition out of every later listing.
void MoveAside(const char* szDefDir, const char* szName, const char* szPath) {
    char errDir[servicecfg::kEnumPathMax + 1];
    std::snprintf(errDir, sizeof errDir, "%s/%s", szDefDir, servicecfg::kErrorDir);
    // Made on every move; an existing folder only costs the log line.
    if (::mkdir(errDir, 0755) != 0) {
        const int err = errno;
        VLOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", errDir, err);
    }
    char dest[2 * (servicecfg::kEnumPathMax + 1)];
    // A destination that does not fit is not used, so the file stays where it is rather than being
    // renamed to a cut name.
    if (!VLIBCFormatFit(dest, sizeof dest, "%s/%s", errDir, szName)) return;
    if (std::rename(szPath, dest) != 0) {
        const int err = errno;
        VLOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", szPath, dest, err);
    }
}

}  // namespace

namespace servicecfg {

int CfgEnumWith(const Dirs& dirs, SzList** pList) {
    if (!pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    SzListOwner names(VLIBCSzListAlloc(1024));
    if (!names) return -1;
    if (VLIBCFileEnumDir(dirs.szDefinition, nullptr, &names.p, VFILE_ENUM_REGULAR) < 0) return -1;

    char path[kEnumPathMax + 1];
    for (int i = 0; i < names->nCount; ++i) {
        const char* name = VLIBCSzListGet(names.get(), i);
        if (!name || !HasCfgSuffix(name)) continue;
        // A cut path names some other file, which must be neither listed
        // nor moved.
        if (!VLIBCFormatFit(path, sizeof path, "%s/%s", dirs.szDefinition, name)) continue;
        if (VESKServiceCfgValidate(path) == 0) {
            // A failed append stops the listing; paths appended before it stay in the caller's
            // list.
            if (VLIBCSzListAppend(pList, path) < 0) return -1;
        } else {
            MoveAside(dirs.szDefinition, name, path);
        }
    }
    return 0;
}

}  // namespace servicecfg

int VESKServiceCfgEnum(SzList** pList) {
    return servicecfg::CfgEnumWith(servicecfg::kDirsDefault, pList);
}
