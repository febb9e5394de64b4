// Unicode comparison and case mapping (root locale), through ICU.
#pragma once

#include <unicode/ucol.h>
#include <unicode/umachine.h>

// -1, 0 or 1 as a sorts before, equal to or after b ignoring case; -2 on error.
int VLIBCUnicodeUTF8StrCaseCmp(const char* a, const char* b);
// Byte length of the upper-cased text (copied when it fits in cb), or -1.
int VLIBCUnicodeUTF8StrUpper(const char* sz, char* out, int cb);
// Upper-cases into *pOut (capacity cch units), reallocating it when too small;
// the length in units, or -1.
int VLIBCUnicodeUTF16StrUpper(const UChar* sz, UChar** pOut, int cch);
// The process-wide root collator, or null with VERR_OPEN.
UCollator* VLIBCUnicodeOpenCollator();
