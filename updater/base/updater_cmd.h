// Command lines composed for the system shell, and the one way the driver
// runs them. Every value from outside (volume path, package directory) goes
// in through ShellArg; a command line is never run cut.
#pragma once

#include <cstddef>

// Formats a command line into buf. false (logged with the format) when it
// does not fit: a cut command would act on another path than meant.
[[nodiscard]] bool UPDTFormatCmd(char* buf, size_t cb, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Runs a command line through the library's shell runner (VLIBCProcSystem)
// and waits. 0 when the shell ran and the command exited with 0; -1 otherwise
// (null command included), logged. Callers that read the exit status
// themselves call VLIBCProcSystem.
[[nodiscard]] int UPDTExecute(const char* szCmd);
