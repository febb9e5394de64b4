#include "error/error.h"

namespace {
struct ErrorSlot {
    uint32_t code;
    const char* module;
    int line;
};
// Zero at thread start; nothing but VLIBCErrorSet ever changes it.
thread_local ErrorSlot t_slot{};
}  // namespace

void VLIBCErrorSet(uint32_t code, const char* module, int line) { t_slot = {code, module, line}; }

uint32_t VLIBCErrorCodeGet() { return t_slot.code; }

const char* VLIBCErrorFileGet() { return t_slot.module; }

int VLIBCErrorLineGet() { return t_slot.line; }
