// State of the VM cluster service on this device, read from root-owned files.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ccc/ccc.h"
#include "ccc/ccc_internal.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "ccc";

namespace {

// Raises the effective group and user ids to root for the scope and puts the
// caller's back afterwards, group first while the user id is still root. Real
// and saved ids stay as they are. Every switch is logged on the authorization
// facility, as is every refusal.
class PrivilegeBracket {
public:
    PrivilegeBracket() : egid_(::getegid()), euid_(::geteuid()) {
        if (!Switch(Id::Group, egid_, 0) || !Switch(Id::User, euid_, 0))
            VLOG(LOG_AUTH | LOG_ERR, "ERROR: ENTERCriticalSection");
    }
    ~PrivilegeBracket() {
        if (!Switch(Id::Group, ::getegid(), egid_) || !Switch(Id::User, ::geteuid(), euid_))
            VLOG(LOG_AUTH | LOG_ERR, "ERROR: LEAVECriticalSection");
    }
    PrivilegeBracket(const PrivilegeBracket&) = delete;
    PrivilegeBracket& operator=(const PrivilegeBracket&) = delete;

private:
    enum class Id { Group, User };

    // One effective id from `from` to `to`; nothing to do when they agree.
    static bool Switch(Id id, unsigned from, unsigned to) {
        if (from == to) return true;
        const char* szWhich = id == Id::Group ? "resgid" : "resuid";
        const int r = id == Id::Group
                          ? ::setresgid(static_cast<gid_t>(-1), to, static_cast<gid_t>(-1))
                          : ::setresuid(static_cast<uid_t>(-1), to, static_cast<uid_t>(-1));
        if (r != 0) {
            VLOG(LOG_AUTH | LOG_ERR, "ERROR: set%s(%d, %d, %d) [%s]", szWhich, -1,
                 static_cast<int>(to), -1, std::strerror(errno));
            return false;
        }
        VLOG(LOG_AUTH | LOG_INFO, "WARNING: set%s(%d, %d, %d)", szWhich, -1, static_cast<int>(to),
             -1);
        return true;
    }

    const gid_t egid_;
    const uid_t euid_;
};

}  // namespace

int CCCIsRunning() {
    PrivilegeBracket root;
    return VLIBCFileCheckKeyValue(kCCCInfoPath, "runccc", "yes", 0) == 1 ? 1 : 0;
}

int CCCIsIncompatibleUpgrading() {
    PrivilegeBracket root;
    return VLIBCFileIsRegular(kCCCIncompatibleMarker) ? 1 : 0;
}
