#include <unistd.h>

#include "boot/boot_internal.h"

namespace {
// 0: not held. The updater is single-threaded; a forked child sees the
// parent's id here and so holds nothing.
pid_t g_pidSemHolder = 0;
pid_t g_pidCountRaiser = 0;
}  // namespace

bool BootSemHeld() { return g_pidSemHolder != 0 && g_pidSemHolder == ::getpid(); }

void BootSemHeldSet(bool blHeld) { g_pidSemHolder = blHeld ? ::getpid() : 0; }

bool BootCountRaised() { return g_pidCountRaiser != 0 && g_pidCountRaiser == ::getpid(); }

void BootCountRaisedSet(bool blRaised) { g_pidCountRaiser = blRaised ? ::getpid() : 0; }
