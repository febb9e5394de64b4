// Inside the filesystem modules: the mount table reader and the type codes,
// with the mount table's path as a parameter so that the tests and the
// benchmark can hand in a table of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs.h"
#include "raii.h"

struct SzList;

namespace fs {

inline constexpr char kProcMounts[] = "/proc/mounts";

// Copies src into a fixed-size field, cut to fit and always terminated.
template <size_t N>
void CopyCut(char (&dst)[N], const char* src) {
    const size_t n = ::strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// One line of the mount table, its fields decoded in place.
struct MountEntry {
    char* szSource;
    char* szMountPoint;
    char* szType;
    char* szOptions;
};

// Decodes the octal escapes the kernel writes for blanks, tabs, line ends
// and backslashes ("\040", "\011", "\012", "\134"; any "\ooo" up to 0377) in
// place. A backslash not followed by three octal digits stays as it is.
void MountFieldDecode(char* field);

// Splits a mount table line (its line end may still be there) into its
// fields and decodes them. false for a line with fewer than four fields.
bool MountLineParse(char* line, MountEntry* entry);

// The filesystem type code of a mount: by type name first, else by the
// statfs magic; -1 for a type the library does not list.
int32_t FSTypeCode(const char* typeName, int64_t magic);

// VFS_STATE_RO when the options start with "ro" or contain "corrupt".
int32_t FSStateOf(const char* options);

// FSInfoGetAll, VESKFSInfoGet and VESKFSPathEnum over the given mount table.
int FSInfoGetAllFrom(const char* mountsPath, const SzList* paths, FS_INFO*** prgpInfo);
int FSInfoGetFrom(const char* mountsPath, const char* path, FS_INFO** ppInfo);
int FSPathEnumFrom(const char* mountsPath, const FSPathFilter* filter, SzList** pList);

}  // namespace fs
