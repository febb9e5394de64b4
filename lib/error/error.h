// Error slot of the platform library: the code, module and line of the last
// failure, one slot per thread.
#pragma once

#include <cstdint>

// Codes are multiples of 0x100: the high byte is the kind, the low byte 0.
enum : uint32_t {
    VERR_NONE = 0x0000,
    VERR_VALUE_TOO_LONG = 0x0100,
    VERR_OUT_OF_MEMORY = 0x0200,
    VERR_LOCK = 0x0400,
    VERR_UNLOCK = 0x0500,
    VERR_NO_ENTRY = 0x0700,
    VERR_EXISTS = 0x0800,
    VERR_OPEN = 0x0900,
    VERR_READ = 0x0A00,  // returned as a value by the checksum list operations
    VERR_WRITE = 0x0B00,
    VERR_BAD_PARAM = 0x0D00,
    VERR_KEY_NOT_FOUND = 0x2000,
    VERR_SEEK = 0x2600,  // returned as a value by the checksum list operations
    VERR_STAT = 0x2700,
    VERR_RENAME = 0x2800,
    VERR_CHILD = 0x2A00,
    VERR_EMPTY_PATH = 0x3100,      // value only: empty or missing path
    VERR_OFFSET = 0x3200,          // value only: sample offset outside the file
    VERR_CKSUM_MISMATCH = 0x3800,  // value only: malformed list or a mismatch
    VERR_MKDIR_FAILED = 0x3C00,
    VERR_FORMAT = 0x4000,
    VERR_UNICODE = 0x8000,
    VERR_SYSTEM = 0x8100,
    VERR_VOLUME_LIST = 0x8300,
    VERR_FORK = 0x9700,
    VERR_NOT_DIR = 0xA100,
    VERR_LIST_TOO_LONG = 0xBF00,
    VERR_NOT_CHILD_STREAM = 0xE300,
    VERR_VOLUME_TABLE = 0xF100,
};

// Replaces the calling thread's slot with (code, module, line).
void VLIBCErrorSet(uint32_t code, const char* module, int line);
// Code of the slot; 0 before the first failure of the thread.
uint32_t VLIBCErrorCodeGet();
// Module of the slot; null before the first failure of the thread.
const char* VLIBCErrorFileGet();
// Source line of the slot; 0 before the first failure of the thread.
int VLIBCErrorLineGet();

// Appends text and a newline to path (created if missing) and syncs it.
// Returns 0, or -1 with VERR_BAD_PARAM (null argument), VERR_OPEN or VERR_WRITE.
[[nodiscard]] int VLIBCErrorLogSet(const char* path, const char* text);
