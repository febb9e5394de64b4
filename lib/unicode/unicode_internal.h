// Buffers shared by the Unicode modules; not part of the library's public
// surface.
#pragma once

#include <cstdlib>
#include <memory>

#include <unicode/umachine.h>

#include "raii.h"

// A malloc'ed UTF-16 buffer, as VLIBCUnicodeUTF16StrUpper reallocates it.
using UCharBuffer = UniqueMalloc<UChar>;

inline UCharBuffer NewUCharBuffer(size_t cch) {
    return UCharBuffer(static_cast<UChar*>(std::malloc(cch * sizeof(UChar))));
}
