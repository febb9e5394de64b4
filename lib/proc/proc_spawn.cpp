// Program starts that share the caller's memory until exec (see proc_child.h).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "proc/proc.h"
#include "proc/proc_child.h"
#include "raii.h"
#include "vlog.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
// The child runs on a stack the sanitizer does not know; instrumented
// no-return calls there would make it warn into the child's streams.
#define PROC_CHILD_CODE __attribute__((no_sanitize_address))
#else
#define PROC_CHILD_CODE
#endif

extern char** environ;

static constexpr const char kModule[] = "proc_spawn";

namespace {

// Only the pages the child touches are ever backed.
constexpr size_t kStackSize = 256 * 1024;
constexpr size_t kGuardSize = 4096;

// What the parent hands the child; lives on the parent's stack, which stays
// put while the child may read it (the parent is suspended, or with
// VPROC_DETACH waits for the report pipe to close).
struct Shared {
    const ProcSpawnPlan* plan;
    sigset_t mask;  // the caller's signal mask, back in place just before exec
    int report;     // VPROC_DETACH: write end of the report pipe, else -1
    char* grandchildStack;
};

// The caller's handlers are the caller's code in the caller's memory: a
// signal must not run one in the child. Signals stay blocked (as the parent
// blocked them for the clone) until everything is set up.
PROC_CHILD_CODE void DefaultHandlers() {
    struct sigaction sa;
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) continue;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        (void)::sigaction(sig, &sa, nullptr);
    }
}

[[noreturn]] PROC_CHILD_CODE void FinishAndExec(const Shared& s) {
    const ProcSpawnPlan& p = *s.plan;
    if (p.flags & VPROC_SETSID) (void)::setsid();
    if (p.flags & VPROC_CHDIR_ROOT) (void)!::chdir("/");
    if (p.prepare) p.prepare(p.prepareArg);
    if (p.refuse) ::_exit(p.failCode);
    if (p.cred && !ProcCredentialsApply(*p.cred)) ::_exit(p.failCode);
    (void)::sigprocmask(SIG_SETMASK, &s.mask, nullptr);
    ::execve(p.path, const_cast<char* const*>(p.argv), p.envp);
    ::_exit(p.failCode);
}

// What the detached program's start reads: on the intermediate's stack,
// which stays mapped (and unused) after the intermediate's exit.
struct Detached {
    const Shared* shared;
    pid_t intermediate;
};

// The detached program: a child of the intermediate, which exits at once.
PROC_CHILD_CODE int GrandchildMain(void* arg) {
    const Detached& d = *static_cast<const Detached*>(arg);
    const Shared& s = *d.shared;
    // Exec only once re-parented, so the program never sees the intermediate
    // as its parent (bounded: about 50 ms).
    const struct timespec pause = {0, 10000};
    for (int i = 0; i < 5000 && ::getppid() == d.intermediate; ++i)
        (void)::nanosleep(&pause, nullptr);
    FinishAndExec(s);
}

// The run flags in the order a forked child applies them.
PROC_CHILD_CODE int ChildMain(void* arg) {
    const Shared& s = *static_cast<const Shared*>(arg);
    const int f = s.plan->flags;
    DefaultHandlers();
    if (f & VPROC_RESET_PRIORITY) (void)::setpriority(PRIO_PROCESS, 0, 0);
    // VPROC_PATH_ONLY_ENV is the plan's envp. The library's lock files are
    // close-on-exec, so the program never holds them (VPROC_RELEASE_LOCKS):
    // the table itself is the caller's memory and is not touched.
    if (f & VPROC_STDIO_NULL) (void)ProcStdioToNull(1 | 2 | 4);
    if (f & VPROC_CLOSE_FDS) ProcCloseFrom3(s.report);
    if (f & VPROC_DETACH) {
        // Not CLONE_VFORK: the intermediate exits now and the caller learns
        // of the exec from the report pipe closing.
        const Detached d{&s, ::getpid()};
        const int pid = ::clone(GrandchildMain, s.grandchildStack, CLONE_VM | SIGCHLD,
                                const_cast<Detached*>(&d));
        if (pid < 0) {
            const int err = errno;
            (void)!::write(s.report, &err, sizeof err);
            ::_exit(255);
        }
        ::_exit(0);
    }
    FinishAndExec(s);
}

class ChildStacks {
public:
    explicit ChildStacks(int count)
        : size_(static_cast<size_t>(count) * (kGuardSize + kStackSize)) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char*>(p);
        // A guard page under each stack: an overflow faults instead of
        // writing into the next one.
        for (int i = 0; i < count; ++i) (void)::mprotect(Bottom(i), kGuardSize, PROT_NONE);
    }
    ~ChildStacks() {
        if (!base_) return;
#ifdef __SANITIZE_ADDRESS__
        ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
        (void)::munmap(base_, size_);
    }
    ChildStacks(const ChildStacks&) = delete;
    ChildStacks& operator=(const ChildStacks&) = delete;
    bool ok() const { return base_ != nullptr; }
    // Stacks grow down: the child starts at the top.
    char* Top(int i) const { return Bottom(i) + kGuardSize + kStackSize; }

private:
    char* Bottom(int i) const { return base_ + static_cast<size_t>(i) * (kGuardSize + kStackSize); }
    char* base_ = nullptr;
    size_t size_;
};

}  // namespace

char* const* ProcSpawnEnv(int flags, char* keep[2]) {
    if (!(flags & VPROC_PATH_ONLY_ENV)) return environ;
    keep[0] = nullptr;
    keep[1] = nullptr;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) {
            keep[0] = *e;
            break;
        }
    }
    return keep;
}

pid_t ProcSpawn(const ProcSpawnPlan& plan) {
    const bool detach = (plan.flags & VPROC_DETACH) != 0;
    UniqueFd reportRd, reportWr;
    if (detach) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return -1;
        reportRd.reset(p[0]);
        reportWr.reset(p[1]);
    }
    ChildStacks stacks(detach ? 2 : 1);
    if (!stacks.ok()) return -1;

    Shared s{&plan, {}, detach ? reportWr.get() : -1, detach ? stacks.Top(1) : nullptr};
    sigset_t all;
    sigfillset(&all);
    (void)::pthread_sigmask(SIG_BLOCK, &all, &s.mask);
    // The caller is suspended until the child execs or exits.
    const pid_t pid = ::clone(ChildMain, stacks.Top(0), CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
    const int cloneErr = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
    if (pid < 0) {
        errno = cloneErr;
        return -1;
    }
    if (!detach) return pid;

    // The intermediate has exited (CLONE_VFORK); only the grandchild may
    // still hold the report pipe, until it execs.
    reportWr.reset();
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool started = r < 0 ? errno == ECHILD  // reaped by someone else: it did exit
                               : VLIBCProcWaitStatus(status) == 0;
    if (!started) {
        int err = 0;
        if (::read(reportRd.get(), &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
            errno = err;
            VLOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", err);
        }
        return -1;
    }
    // The grandchild runs on our second stack until it execs.
    char c;
    while (::read(reportRd.get(), &c, 1) < 0 && errno == EINTR) {
    }
    return 1;
}
