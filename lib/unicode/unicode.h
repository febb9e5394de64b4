// Unicode comparison and case mapping (root locale), through ICU.
#pragma once

#include <unicode/ucol.h>
#include <unicode/umachine.h>

// -1, 0 or 1 as a sorts before, equal to or after b ignoring case (both
// upper-cased, then compared by the root collator); -2 on error:
// VERR_BAD_PARAM, VERR_OPEN (no collator), VERR_UNICODE (invalid UTF-8),
// VERR_OUT_OF_MEMORY.
int VLIBCUnicodeUTF8StrCaseCmp(const char* a, const char* b);
// Byte length of the upper-cased text, or -1 (VERR_BAD_PARAM, VERR_UNICODE,
// VERR_OUT_OF_MEMORY). With cb > 0 the text is copied when its length is
// below cb, else out is set to ""; cb 0 only measures.
int VLIBCUnicodeUTF8StrUpper(const char* sz, char* out, int cb);
// Upper-cases the terminated text sz into *pOut (capacity cch units). When
// the result and its terminator do not fit, *pOut is reallocated to fit, so
// it must come from malloc and stays the caller's to free. The length in
// units, or -1 (VERR_BAD_PARAM, VERR_OUT_OF_MEMORY, VERR_UNICODE).
int VLIBCUnicodeUTF16StrUpper(const UChar* sz, UChar** pOut, int cch);
// The process-wide root collator, or null with VERR_OPEN.
UCollator* VLIBCUnicodeOpenCollator();
