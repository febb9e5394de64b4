#include <atomic>

#include <unicode/ucol.h>

#include "unicode/unicode.h"
#include "vlog.h"

static constexpr const char kModule[] = "unicode_open_collator";

namespace {
std::atomic<UCollator*> g_collator{nullptr};
}  // namespace

UCollator* VLIBCUnicodeOpenCollator() {
    UCollator* coll = g_collator.load(std::memory_order_acquire);
    if (coll) return coll;
    UErrorCode status = U_ZERO_ERROR;
    coll = ucol_open("", &status);  // "": the root locale
    if (U_FAILURE(status) || !coll) {
        if (coll) ucol_close(coll);
        VSETERR(VERR_OPEN);
        return nullptr;
    }
    // Two threads racing for the first use both open one; the loser's goes.
    UCollator* expected = nullptr;
    if (!g_collator.compare_exchange_strong(expected, coll, std::memory_order_acq_rel)) {
        ucol_close(coll);
        return expected;
    }
    return coll;
}
