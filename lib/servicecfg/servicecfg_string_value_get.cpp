/*
 * Reads one top-level string member of a service's merged configuration into a caller's buffer.
 * Returns 1 when found, 0 when the key is absent (buffer untouched), and -1 on bad arguments, a
 * failed merge or a non-string value (VERR_FORMAT).
 */
#include <json-c/json.h>

#include <cstdio>

#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_string_value_get";

namespace servicecfg {

int StringValueGetWith(const Dirs& dirs, const char* szService, const char* szKey, char* szValue,
                       int cbValue) {
    if (!szService || !szKey || !szValue || cbValue <= 0) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    JsonPtr merged(RootObjectMergedGetWith(dirs, szService));
    if (!merged) return -1;
    json_object* value = nullptr;
    if (!json_object_object_get_ex(merged.get(), szKey, &value)) return 0;
    if (!json_object_is_type(value, json_type_string)) {
        VSETERR(VERR_FORMAT);
        return -1;
    }
    // snprintf cuts a longer value to cbValue - 1 characters and always terminates it; the return
    // of 1 does not tell the caller it was cut.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", json_object_get_string(value));
    return 1;
}

}  // namespace servicecfg

int VESKServiceCfgStringValueGet(const char* szService, const char* szKey, char* szValue,
                                 int cbValue) {
    return servicecfg::StringValueGetWith(servicecfg::kDirsDefault, szService, szKey, szValue,
                                          cbValue);
}
