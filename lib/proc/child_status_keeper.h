// Keeps child exit statuses collectable for the life of a scope.
#pragma once

#include <signal.h>

// A child-exit action of SIG_IGN or SA_NOCLDWAIT (possibly inherited from
// whoever started us) makes the kernel reap children itself; a wait would then
// report success for any program. Suspend it for the scope and put it back.
class ChildStatusKeeper {
public:
    ChildStatusKeeper() {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = saved_.sa_handler == SIG_IGN && !(saved_.sa_flags & SA_SIGINFO);
        if (!ignored && !(saved_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) keep.sa_handler = SIG_DFL;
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
