/*
 * Tells whether a service is a package service from its merged "is_package" string. The public
 * function runs the check over the default directories.
 */
#include <cstring>

#include "service/service.h"
#include "service/service_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "service_is_package";

namespace {

constexpr int kIsPackageSize = 32;

}  // namespace

namespace servicecfg {

int ServiceIsPackageWith(const Dirs& dirs, const char* szService) {
    if (!szService) {
        VSERVICE_ARG_FAIL("((void *)0) != szServ");
        return 0;
    }
    char value[kIsPackageSize] = "";
    // Anything but a found string (result 1) gives 0. A value longer than 31 characters is
    // compared as cut.
    if (StringValueGetWith(dirs, szService, "is_package", value, sizeof value) != 1) return 0;
    return std::strcmp(value, "yes") == 0 ? 1 : 0;
}

}  // namespace servicecfg

int VESKServiceIsPackage(const char* szService) {
    return servicecfg::ServiceIsPackageWith(servicecfg::kDirsDefault, szService);
}
