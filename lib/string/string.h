// Splitting and trimming of texts.
#pragma once

struct SzList;

// Appends every non-empty token of sz split at any of delims; the number of
// tokens appended, or -1.
int VLIBCStrTok(const char* sz, const char* delims, SzList** pList);
// Trims blanks (space, tab, CR, LF) and then one pair of enclosing double
// quotes. out null or equal to sz: in place; otherwise copied to out. An out
// that starts inside sz is rejected. Length of the result, or -1.
int VLIBCStrTrimSpace(char* sz, char* out);
