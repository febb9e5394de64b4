// Path tests of the driver.
#include "updater_path_test.h"

#include <sys/stat.h>

#include <cerrno>

bool UPDTPathExists(const char* szPath) {
    struct stat st;
    return ::stat(szPath, &st) == 0;
}

bool UPDTPathNamePresent(const char* szPath) {
    struct stat st;
    return ::lstat(szPath, &st) == 0;
}

bool UPDTPathNameMaybePresent(const char* szPath) {
    struct stat st;
    // A failure with errno other than ENOENT, such as EACCES on a parent directory, still counts
    // as present.
    return ::lstat(szPath, &st) == 0 || errno != ENOENT;
}
