#pragma once

// Empties this thread's library lock table: every held lock file is closed and
// its hold count cleared. Used by a freshly forked child that must not keep the
// parent's locks.
void VLIBCFileLockTableRelease();
