#include "proc/proc_child.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

ProcCredentials::~ProcCredentials() { std::free(groups); }

bool ProcCredentialsLookup(const char* path, ProcCredentials* cred) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024) size = 16384;
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!buf) return false;
    struct passwd pw;
    struct passwd* found = nullptr;
    const bool known = ::getpwuid_r(st.st_uid, &pw, buf, static_cast<size_t>(size), &found) == 0 &&
                       found != nullptr;
    bool ok = false;
    if (known) {
        int count = 16;
        for (int tries = 0; tries < 4 && !ok; ++tries) {
            auto* groups =
                static_cast<gid_t*>(std::malloc(sizeof(gid_t) * static_cast<size_t>(count)));
            if (!groups) break;
            int n = count;
            if (::getgrouplist(pw.pw_name, pw.pw_gid, groups, &n) >= 0) {
                std::free(cred->groups);
                cred->groups = groups;
                cred->count = n;
                cred->uid = pw.pw_uid;
                cred->gid = pw.pw_gid;
                ok = true;
            } else {
                std::free(groups);
                if (n <= count) break;
                count = n;  // getgrouplist told us how many there are
            }
        }
    }
    std::free(buf);
    return ok;
}

bool ProcCredentialsApply(const ProcCredentials& cred) {
    // Plain system calls: the C library's wrappers would also change every
    // other thread they know of, and a child sharing the caller's memory
    // knows the caller's threads. Either child has only the one thread.
    // Groups first: once the user is dropped they can no longer be changed.
    if (::syscall(SYS_setgroups, static_cast<size_t>(cred.count), cred.groups) != 0) return false;
    if (::syscall(SYS_setgid, cred.gid) != 0) return false;
    if (::syscall(SYS_setuid, cred.uid) != 0) return false;
    return true;
}

bool ProcStdioToNull(int streams) {
    // No O_CLOEXEC: when the lowest free descriptor is a standard one, the
    // opened descriptor itself is the stream and must survive exec.
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return false;
    for (int target = 0; target <= 2; ++target) {
        if ((streams & (1 << target)) && fd != target) (void)::dup2(fd, target);
    }
    if (fd > 2) (void)::close(fd);
    return true;
}

namespace {
void CloseRange(unsigned int from, unsigned int to) {
    if (from > to) return;
    // close_range closes the whole set in one call; walking a limit of a
    // million descriptors one by one costs far more than the exec.
    if (::close_range(from, to, 0) == 0) return;
    // Kernels without close_range: one by one, up to the largest table the
    // kernel can give a process.
    if (to > (1u << 20)) to = 1u << 20;
    for (unsigned int fd = from; fd <= to; ++fd) (void)::close(static_cast<int>(fd));
}
}  // namespace

void ProcCloseFrom3(int keep) {
    struct rlimit rl;
    unsigned int last = UINT_MAX;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        if (rl.rlim_cur <= 3) return;
        if (rl.rlim_cur - 1 < UINT_MAX) last = static_cast<unsigned int>(rl.rlim_cur - 1);
    }
    if (keep >= 3 && static_cast<unsigned int>(keep) <= last) {
        CloseRange(3, static_cast<unsigned int>(keep) - 1);
        if (static_cast<unsigned int>(keep) < last)
            CloseRange(static_cast<unsigned int>(keep) + 1, last);
    } else {
        CloseRange(3, last);
    }
}

const char** ProcArgvFromVa(const char* path, va_list ap) {
    size_t count = 0;
    va_list cp;
    va_copy(cp, ap);
    while (va_arg(cp, const char*)) ++count;
    va_end(cp);
    auto argv = static_cast<const char**>(std::calloc(count + 2, sizeof(const char*)));
    if (!argv) return nullptr;
    argv[0] = path;
    for (size_t i = 1; i <= count; ++i) argv[i] = va_arg(ap, const char*);
    return argv;
}
