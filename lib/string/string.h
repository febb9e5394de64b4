// Splitting and trimming of texts.
#pragma once

#include <cstdarg>
#include <cstddef>

struct SzList;

// Appends every non-empty token of sz split at any of delims to *pList (which
// may be replaced by a grown block); the number of tokens appended, or -1:
// VERR_BAD_PARAM (missing argument or list), VERR_OUT_OF_MEMORY, or the
// list's own code when an append fails (the tokens before it stay).
int VLIBCStrTok(const char* sz, const char* delims, SzList** pList);
// Trims blanks (space, tab, CR, LF) and then one pair of enclosing double
// quotes. out null or equal to sz: in place; otherwise copied to out, which
// may start before sz and overlap it. An out that starts inside sz (after its
// first byte, before its terminator) is rejected. Length of the result, or
// -1 with VERR_BAD_PARAM.
int VLIBCStrTrimSpace(char* sz, char* out);

// The one bounded formatter: snprintf into buf (cb bytes). True when the
// whole text fit; false when it was cut, formatting failed (buf then holds
// "") or buf is null or cb is 0. buf is NUL-terminated whenever cb > 0, so a
// caller may keep a cut text (a message) or refuse it (a command line, a
// path): never run a cut command.
[[nodiscard]] bool VLIBCFormatFit(char* buf, size_t cb, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// As VLIBCFormatFit with the arguments of a caller's own variadic list.
[[nodiscard]] bool VLIBCFormatFitV(char* buf, size_t cb, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
