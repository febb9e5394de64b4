// Keeps child exit statuses collectable for the life of a scope.
#pragma once

#include <signal.h>

// A child-exit action of SIG_IGN or SA_NOCLDWAIT (possibly inherited from
// whoever started us) makes the kernel reap children itself; a wait would then
// report success for any program. True for such an action, with *keep set to
// the same action minus what discards the statuses.
inline bool ChildActionDiscardsStatus(const struct sigaction& act, struct sigaction* keep) {
    const bool ignored = act.sa_handler == SIG_IGN && !(act.sa_flags & SA_SIGINFO);
    if (!ignored && !(act.sa_flags & SA_NOCLDWAIT)) return false;
    *keep = act;
    keep->sa_flags &= ~SA_NOCLDWAIT;
    if (ignored) keep->sa_handler = SIG_DFL;
    return true;
}

// Suspends such an action for the scope and puts it back.
class ChildStatusKeeper {
public:
    ChildStatusKeeper() {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        struct sigaction keep;
        if (!ChildActionDiscardsStatus(saved_, &keep)) return;
        changed_ = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildStatusKeeper() {
        if (changed_) (void)::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildStatusKeeper(const ChildStatusKeeper&) = delete;
    ChildStatusKeeper& operator=(const ChildStatusKeeper&) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};
