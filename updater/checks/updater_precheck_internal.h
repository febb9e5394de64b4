// Shared by the steps of the compatibility precheck.
#pragma once

#include <cstddef>

#include "ccc/ccc.h"

// Size of a reason text: every assembled reason is cut to 8191 characters.
inline constexpr size_t kPrecheckReasonSize = 8192;

// Reads the text of key from the strings file into buf (cb bytes). A text
// that cannot be read (missing, or longer than cb - 1) is logged and left
// empty.
void PrecheckGetText(const char* szStrings, const char* szKey, char* buf, int cb);

// Sets key of the result file to value; a failed write is logged when
// blLogFailure.
void PrecheckSetResult(const char* szKey, const char* szValue, bool blLogFailure = true);

// The soft checks, after every blocking check has passed: writes
// "leading_note", "can_continue" "yes" and the reason. Returns 0 when there
// is nothing to tell, else 62.
int PrecheckSoftCheck(const char* szStrings, const char* szProgramPath);
