#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "proc/child_status_keeper.h"
#include "proc/proc.h"
#include "proc/proc_child.h"
#include "raii.h"
#include "vlog.h"

extern char** environ;

static constexpr const char kModule[] = "proc_popen";

namespace {

struct PipeEntry {
    FILE* stream;
    pid_t pid;
    int fd;  // the stream's descriptor, so a child can close it without touching the stream
    PipeEntry* next;
};

// Every open pipe stream of the process, newest first.
PipeEntry* g_pipes = nullptr;
std::atomic_flag g_pipesLock = ATOMIC_FLAG_INIT;

void LockPipes() {
    for (;;) {
        for (int spin = 0; spin < 65536; ++spin) {
            if (!g_pipesLock.test_and_set(std::memory_order_acquire)) return;
        }
        (void)::sched_yield();
    }
}

void UnlockPipes() { g_pipesLock.clear(std::memory_order_release); }

// A child forked while another thread held the lock would otherwise spin
// forever on its copy.
void ResetPipesLock() { g_pipesLock.clear(); }

int RegisterForkHandler() {
    const int rc = ::pthread_atfork(nullptr, nullptr, ResetPipesLock);
    if (rc != 0) {
        errno = rc;
        VLOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
    return rc;
}

[[maybe_unused]] const int g_forkHandler = RegisterForkHandler();

// A child-exit action of SIG_IGN or SA_NOCLDWAIT (possibly inherited from
// whoever started us) lets the kernel reap a pipe child as it exits, and
// VLIBCProcPclose would then report success for any program. While pipe
// children are open the action is the default one; the caller's comes back
// with the last close. Both under the pipes lock.
int g_nKept = 0;
bool g_keepChanged = false;
struct sigaction g_keepSaved {};

void KeepChildStatusLocked() {
    if (g_nKept++ > 0) return;
    g_keepChanged = false;
    if (::sigaction(SIGCHLD, nullptr, &g_keepSaved) != 0) return;
    struct sigaction keep;
    if (!ChildActionDiscardsStatus(g_keepSaved, &keep)) return;
    g_keepChanged = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
}

void ReleaseChildStatus() {
    LockPipes();
    if (g_nKept > 0 && --g_nKept == 0 && g_keepChanged) {
        (void)::sigaction(SIGCHLD, &g_keepSaved, nullptr);
        g_keepChanged = false;
    }
    UnlockPipes();
}

struct Mode {
    bool read = false;         // r; w otherwise
    bool both = false;         // B
    bool errorOnly = false;    // E
    bool keepCloexec = false;  // e
    bool dropCred = false;     // p
};

// Exactly one of "r" and "w", any of the others, nothing else.
bool ParseMode(const char* text, Mode* mode) {
    bool write = false;
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case 'r':
                mode->read = true;
                break;
            case 'w':
                write = true;
                break;
            case 'B':
                mode->both = true;
                break;
            case 'E':
                mode->errorOnly = true;
                break;
            case 'e':
                mode->keepCloexec = true;
                break;
            case 'p':
                mode->dropCred = true;
                break;
            default:
                return false;
        }
    }
    return mode->read != write;
}

struct ChildStreams {
    const Mode* mode;
    int childFd;
};

// Child of VLIBCProcPopenv, last step before the exec: async-signal-safe
// calls only, and the caller's memory is only read (the child shares it).
#ifdef __SANITIZE_ADDRESS__
__attribute__((no_sanitize_address))
#endif
void SetUpChildStreams(const void* arg) {
    const auto& c = *static_cast<const ChildStreams*>(arg);
    const Mode& mode = *c.mode;
    const int childFd = c.childFd;
    int piped = 0;  // bits of the standard streams taken by the pipe
    if (mode.read) {
        if (!mode.errorOnly) piped |= 2;
        if (mode.both || mode.errorOnly) piped |= 4;
    } else {
        piped = 1;
    }
    for (int target = 0; target <= 2; ++target) {
        if (!(piped & (1 << target))) continue;
        if (childFd == target) {
            const int fl = ::fcntl(childFd, F_GETFD);
            // Cannot log here; the stream simply stays closed in the program.
            if (fl >= 0) (void)::fcntl(childFd, F_SETFD, fl & ~FD_CLOEXEC);
        } else {
            (void)::dup2(childFd, target);
        }
    }
    if (piped != 7) (void)ProcStdioToNull(7 & ~piped);
    // The other pipes' caller ends are open without close-on-exec for the
    // caller's own programs; they must not reach this one, or a writer's
    // reader would never see the end of its input. The caller holds the
    // registry lock meanwhile.
    for (const PipeEntry* e = g_pipes; e; e = e->next) {
        if (e->fd > 2) (void)::close(e->fd);
    }
}

}  // namespace

FILE* VLIBCProcPopenv(const char* path, const char* mode, const char* const argv[]) {
    Mode m;
    if (!path || !mode || !argv || !ParseMode(mode, &m)) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        VSETERR(VERR_SYSTEM);
        return nullptr;
    }
    const int callerFd = m.read ? p[0] : p[1];
    const int childFd = m.read ? p[1] : p[0];

    UniqueMalloc<PipeEntry> entry(static_cast<PipeEntry*>(std::calloc(1, sizeof(PipeEntry))));
    if (!entry) {
        (void)::close(p[0]);
        (void)::close(p[1]);
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    ProcCredentials cred;
    // Unknown owner: the child exits with 127 without running the program.
    const bool credOk = !m.dropCred || ProcCredentialsLookup(path, &cred);

    ChildStreams streams{&m, childFd};
    ProcSpawnPlan plan;
    plan.path = path;
    plan.argv = argv;
    plan.envp = environ;
    plan.cred = m.dropCred ? &cred : nullptr;
    plan.refuse = !credOk;
    plan.failCode = 127;
    plan.prepare = SetUpChildStreams;
    plan.prepareArg = &streams;

    // Started under the lock: the child walks the registry and must never
    // see it half-linked.
    LockPipes();
    KeepChildStatusLocked();
    const pid_t pid = ProcSpawn(plan);
    entry->pid = pid;
    UnlockPipes();

    (void)::close(childFd);
    if (pid < 0) {
        ReleaseChildStatus();
        VSETERR(VERR_FORK);
        (void)::close(callerFd);
        return nullptr;
    }
    FILE* stream = ::fdopen(callerFd, m.read ? "r" : "w");
    if (!stream) {
        ReleaseChildStatus();
        VSETERR(VERR_OPEN);
        (void)::close(callerFd);
        return nullptr;
    }
    entry->stream = stream;
    entry->fd = callerFd;

    // The close-on-exec mark is dropped only once the entry is in the
    // registry, so that a pipe child started meanwhile by another thread
    // cannot inherit this end unnoticed.
    int cloexecErr = 0;
    LockPipes();
    if (!m.keepCloexec) {
        const int fl = ::fcntl(callerFd, F_GETFD);
        if (fl < 0 || ::fcntl(callerFd, F_SETFD, fl & ~FD_CLOEXEC) != 0) cloexecErr = errno;
    }
    entry->next = g_pipes;
    g_pipes = entry.release();
    UnlockPipes();
    if (cloexecErr) {
        errno = cloexecErr;
        VLOG(LOG_ERR, "fcntl failed, %m");
    }
    return stream;
}

FILE* VLIBCProcPopen(const char* path, const char* mode, ...) {
    if (!path || !mode) {
        VSETERR(VERR_BAD_PARAM);
        return nullptr;
    }
    va_list ap;
    va_start(ap, mode);
    UniqueMalloc<const char*[]> argv(ProcArgvFromVa(path, ap));
    va_end(ap);
    if (!argv) {
        VSETERR(VERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return VLIBCProcPopenv(path, mode, argv.get());
}

int VLIBCProcPclose(FILE* stream) {
    if (!stream) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    pid_t pid = -1;
    bool found = false;
    // The stream is closed under the lock: until then a new pipe child must
    // still know to close its descriptor.
    LockPipes();
    for (PipeEntry** link = &g_pipes; *link; link = &(*link)->next) {
        PipeEntry* e = *link;
        if (e->stream != stream) continue;
        (void)std::fclose(stream);
        pid = e->pid;
        *link = e->next;
        std::free(e);
        found = true;
        break;
    }
    UnlockPipes();
    if (!found) {
        VSETERR(VERR_NOT_CHILD_STREAM);
        return -1;
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const int waitErr = errno;
    ReleaseChildStatus();
    errno = waitErr;
    if (r < 0) {
        if (errno == ECHILD) return 0;
        VSETERR(VERR_NOT_CHILD_STREAM);
        return -1;
    }
    return status;
}
