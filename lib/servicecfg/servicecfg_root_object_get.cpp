#include <json-c/json.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_root_object_get";

namespace {

const char* Printable(const char* s) { return s ? s : "(null)"; }

// Every top-level member of other replaces base's member of that name; the
// members' own content is not merged.
void MergeTopLevel(json_object* base, json_object* other) {
    if (!json_object_is_type(base, json_type_object) ||
        !json_object_is_type(other, json_type_object))
        return;
    json_object_object_foreach(other, key, val) {
        UniqueJson ref(json_object_get(val));
        // A failed add leaves the reference with us.
        if (json_object_object_add(base, key, ref.get()) == 0) (void)ref.release();
    }
}

}  // namespace

namespace servicecfg {

json_object* RootObjectGetWith(const Dirs& dirs, const char* szService, int kind) {
    char path[PATH_MAX];
    if (ConfigPathGetWith(dirs, kind, szService, path, sizeof path) != 0) {
        VLOG(LOG_ERR, "Fail to get config for service [%s]", Printable(szService));
        return nullptr;
    }
    struct stat st {};
    const bool exists = ::stat(path, &st) == 0;
    if (kind == VSERVICE_CFG_DEFINITION && !exists) {
        VLOG(LOG_ERR, "service config for service [%s] is not exist", szService);
        VSETERR(VERR_NO_ENTRY);
        return nullptr;
    }
    // An override or runtime file is made on first write; until then, and
    // while it does not parse, it adds nothing.
    JsonPtr obj(exists ? json_object_from_file(path) : nullptr);
    if (!obj) {
        obj.reset(json_object_new_object());
        if (!obj) {
            VLOG(LOG_ERR, "Failed to create json object for service [%s]", szService);
            VSETERR(VERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    if (kind == VSERVICE_CFG_DEFINITION) {
        if (!json_object_is_type(obj.get(), json_type_object)) {
            VLOG(LOG_ERR, "Incorrect object format on service [%s]", szService);
            VSETERR(VERR_FORMAT);
            return nullptr;
        }
        if (VESKServiceCfgValidate(path) != 0) {
            VLOG(LOG_ERR, "Failed to validate service file [%s]", path);
            return nullptr;
        }
        return obj.release();
    }
    if (!json_object_is_type(obj.get(), json_type_object)) {
        // Such a file could never be merged or edited; it goes, and the next
        // read finds the kind empty.
        VLOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove file [%s]",
             szService, kind, path);
        (void)::unlink(path);
        VSETERR(VERR_FORMAT);
        return nullptr;
    }
    return obj.release();
}

json_object* RootObjectMergedGetWith(const Dirs& dirs, const char* szService) {
    JsonPtr merged(RootObjectGetWith(dirs, szService, VSERVICE_CFG_DEFINITION));
    if (!merged) return nullptr;
    for (const int kind : {VSERVICE_CFG_OVERRIDE, VSERVICE_CFG_RUNTIME}) {
        JsonPtr layer(RootObjectGetWith(dirs, szService, kind));
        MergeTopLevel(merged.get(), layer.get());
    }
    return merged.release();
}

}  // namespace servicecfg

json_object* VESKServiceCfgRootObjectGet(const char* szService, int kind) {
    return servicecfg::RootObjectGetWith(servicecfg::kDirsDefault, szService, kind);
}

json_object* VESKServiceCfgRootObjectMergedGet(const char* szService) {
    return servicecfg::RootObjectMergedGetWith(servicecfg::kDirsDefault, szService);
}
