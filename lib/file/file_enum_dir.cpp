/*
 * Appends selected entries of a directory to the caller's string list. Each name is joined to dir
 * and stat'ed, then kept when its type is wanted and it matches the optional pattern. The returned
 * count includes whatever the list already held.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "file/file.h"
#include "list/list.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_enum_dir";

int VLIBCFileEnumDir(const char* dir, const char* pattern, SzList** pList, int flags) {
    if (!dir || !pList || !*pList || flags < 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueDir d(::opendir(dir));
    if (!d) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    bool wantDirs = flags & VFILE_ENUM_DIR;
    bool wantFiles = flags & VFILE_ENUM_REGULAR;
    if (!wantDirs && !wantFiles) wantDirs = wantFiles = true;

    char path[4096];
    while (const dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // A name whose joined path exceeds the 4096-byte buffer is skipped silently.
        if (!VLIBCFormatFit(path, sizeof path, "%s/%s", dir, e->d_name)) continue;
        struct stat st {};
        if (::stat(path, &st) != 0) continue;  // links are followed; dangling ones skipped
        const bool selected =
            (wantDirs && S_ISDIR(st.st_mode)) || (wantFiles && S_ISREG(st.st_mode));
        if (!selected) continue;
        // The same flags reach the matcher, so a type bit and VFILE_MATCH_PREFIX can share one
        // value.
        if (pattern && !VLIBCFileLineMatch(e->d_name, pattern, flags)) continue;
        // On a failed append, the names appended so far stay in the list.
        if (VLIBCSzListAppend(pList, e->d_name) < 0) return -1;
    }
    return (*pList)->nCount;
}
