/*
 * Returns 1 when the defaults file sets key to "yes" in any case, else 0.
 */
#include "conf/conf.h"
#include "conf/conf_internal.h"

static constexpr const char kModule[] = "conf_defaults_key_is_yes";

int VESKConfDefaultsKeyIsYes(const char* key) {
    return VLIBCFileCheckKeyValue(conf::kDefaultsConf, key, "yes", 0) == 1 ? 1 : 0;
}
