/*
 * Reads a mount table line by line and turns the entries whose mount points were asked for into
 * FS_INFO records. Each record is stored at the index its path has in the caller's list. The asked
 * paths are sorted into SlotRef pairs, so each mount line finds its slots by bisection, and a
 * cursor steers repeated mount points to the next empty slot. Each record is completed with statfs
 * of the asked path and a type code. The single-path lookup runs the same reader over a one-item
 * list.
 */
#include <sys/statfs.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "list/list.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "fs_info_get";

namespace {

struct TypeName {
    std::string_view name;
    int32_t code;
};
// These are exact matches of the mount type field, checked before kTypeMagics, so these names
// decide the code whatever statfs reports.
constexpr TypeName kTypeNames[] = {
    {"ext4", VFS_TYPE_EXT4},
    {"fuse.glusterfs", VFS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", VFS_TYPE_GVFS},
    {"fuse.veskhbkpvfs", VFS_TYPE_HBKPVFS},
    {"fuseblk.ntfs", VFS_TYPE_NTFS},
    {"fuse.ntfs", VFS_TYPE_NTFS},
    {"fuse.veskdedup-fused", VFS_TYPE_DEDUP},
};

struct TypeMagic {
    int64_t magic;
    int32_t code;
};
// This is the fallback by statfs f_type; the caller zero-extends the 32-bit magic before it is
// compared here.
constexpr TypeMagic kTypeMagics[] = {
    {0x4D44, VFS_TYPE_FAT},       {0xEF53, VFS_TYPE_EXT3},      {0x01021994, VFS_TYPE_EXT3},
    {0x9123683E, VFS_TYPE_BTRFS}, {0x5346544E, VFS_TYPE_NTFS},  {0xFE534D42, VFS_TYPE_CIFS},
    {0xFF534D42, VFS_TYPE_CIFS},  {0x482B, VFS_TYPE_HFSPLUS},   {0x9660, VFS_TYPE_ISO9660},
    {0x15013346, VFS_TYPE_UDF},   {0x24051905, VFS_TYPE_UBIFS}, {0x61756673, VFS_TYPE_AUFS},
    {0x6969, VFS_TYPE_NFS},       {0x2011BAB0, VFS_TYPE_EXFAT},
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The asked paths sorted by text (then slot), so that a mount point finds
// its slots by bisection: the whole table is read in O((mounts + paths) log
// paths), whatever order the paths come in.
struct SlotRef {
    const char* szPath;
    int slot;
};

// Orders by text, then by slot, so equal paths sit together in list order and a key with slot -1
// sorts before all of them.
bool SlotLess(const SlotRef& a, const SlotRef& b) {
    const int c = std::strcmp(a.szPath, b.szPath);
    return c < 0 || (c == 0 && a.slot < b.slot);
}

// The empty slot of mountPoint to fill next: the first at or after the cursor
// (the slot after the last match), wrapping around; -1 when none is left.
int SlotFind(const SlotRef* refs, int n, FS_INFO* const* rgp, const char* mountPoint, int cursor) {
    const SlotRef key{mountPoint, -1};
    const SlotRef* first = std::lower_bound(refs, refs + n, key, SlotLess);
    int wrapped = -1;
    // Example: "/a" was asked at slots 0 and 2, the cursor is 1 and slot 0 is filled. Slot 0 is
    // skipped and slot 2 is returned. With cursor 3 and slot 2 empty, slot 2 is remembered as
    // wrapped and returned after the loop.
    for (const SlotRef* r = first; r < refs + n && std::strcmp(r->szPath, mountPoint) == 0; ++r) {
        if (rgp[r->slot]) continue;
        if (r->slot >= cursor) return r->slot;
        if (wrapped < 0) wrapped = r->slot;
    }
    return wrapped;
}

}  // namespace

// Writes over the field while reading it; out never passes in, because four bytes of escape give
// one. The short-circuit on IsOctal stops at the terminator. in[1] <= '3' keeps the value within a
// byte, so "\400" is copied as it stands. Example: "a\040b" gives 0*64+4*8+0 = 32, a blank, so the
// field becomes "a b".
void fs::MountFieldDecode(char* field) {
    char* out = field;
    for (const char* in = field; *in;) {
        if (in[0] == '\\' && IsOctal(in[1]) && IsOctal(in[2]) && IsOctal(in[3]) && in[1] <= '3') {
            *out++ = static_cast<char>(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// strtok_r treats runs of separators as one, so no field is empty, and fields after the fourth are
// never read. Decoding after splitting means a decoded blank cannot split a field.
bool fs::MountLineParse(char* line, MountEntry* entry) {
    char* fields[4] = {};
    char* save = nullptr;
    char* tok = ::strtok_r(line, " \t\n", &save);
    for (int i = 0; i < 4; ++i) {
        if (!tok) return false;
        fields[i] = tok;
        tok = ::strtok_r(nullptr, " \t\n", &save);
    }
    for (char* f : fields) MountFieldDecode(f);
    *entry = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

// Comparing a string_view with the C string matches the whole text, so a prefix such as "fuse"
// never matches "fuse.ntfs". The result is -1 when neither table has the mount.
int32_t fs::FSTypeCode(const char* typeName, int64_t magic) {
    if (typeName) {
        for (const auto& t : kTypeNames) {
            if (t.name == typeName) return t.code;
        }
    }
    for (const auto& t : kTypeMagics) {
        if (t.magic == magic) return t.code;
    }
    return -1;
}

// A null option string counts as read-write. "ro" is tested only at the start, so
// "rw,errors=remount-ro" stays VFS_STATE_RW, while "corrupt" anywhere makes it VFS_STATE_RO.
int32_t fs::FSStateOf(const char* options) {
    if (!options) return VFS_STATE_RW;
    return (std::strncmp(options, "ro", 2) == 0 || std::strstr(options, "corrupt")) ? VFS_STATE_RO
                                                                                    : VFS_STATE_RW;
}

int fs::FSInfoGetAllFrom(const char* mountsPath, const SzList* paths, FS_INFO*** prgpInfo) {
    if (!paths || !prgpInfo) {
        VLOG(LOG_ERR, "null input found in FSInfoGetAll()");
        return -1;
    }
    *prgpInfo = nullptr;
    // The "e" mode opens the table with close-on-exec.
    UniqueFile fp(std::fopen(mountsPath, "re"));
    if (!fp) {
        VLOG(LOG_ERR, "Failed to open %s, errno=%m", mountsPath);
        return -1;
    }
    const int nPaths = paths->nCount;
    // At least one slot is allocated, so an empty list still yields a non-null array that the
    // caller frees.
    auto** rgp = static_cast<FS_INFO**>(std::calloc(nPaths > 0 ? nPaths : 1, sizeof(FS_INFO*)));
    if (!rgp) {
        VLOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    // Until dismissed, every early return frees the records made so far together with the array,
    // and *prgpInfo stays null.
    ScopeExit freeAll([&] { FSInfoFreeAll(rgp, nPaths); });

    UniqueMalloc<SlotRef[]> ownedRefs(
        static_cast<SlotRef*>(std::calloc(nPaths > 0 ? nPaths : 1, sizeof(SlotRef))));
    SlotRef* const refs = ownedRefs.get();
    if (!refs) {
        VLOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        VSETERR(VERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < nPaths; ++i) refs[i] = {paths->rgsz[i], i};
    std::sort(refs, refs + nPaths, SlotLess);

    // cursor is the slot after the last one filled; SlotFind searches from it first.
    int cursor = 0;
    int filled = 0;
    LineBuf line;
    while (line.Read(fp.get()) >= 0) {
        fs::MountEntry e{};
        // Lines that do not parse and aufs mounts are skipped before any slot is looked up.
        if (!MountLineParse(line.p, &e) || std::strcmp(e.szType, "aufs") == 0) continue;
        const int slot = SlotFind(refs, nPaths, rgp, e.szMountPoint, cursor);
        if (slot < 0) continue;
        cursor = slot + 1;

        auto* info = static_cast<FS_INFO*>(std::calloc(1, sizeof(FS_INFO)));
        if (!info) {
            VLOG(LOG_ERR, "Failed to calloc for %s", e.szMountPoint);
            VSETERR(VERR_OUT_OF_MEMORY);
            return -1;
        }
        CopyCut(info->szPath, paths->rgsz[slot]);
        CopyCut(info->szSource, e.szSource);
        info->nState = FSStateOf(e.szOptions);
        struct statfs st {};
        // statfs runs on the asked path. On failure the record is dropped and its slot stays
        // empty, so a later line with the same mount point can still fill it.
        if (::statfs(paths->rgsz[slot], &st) != 0) {
            VLOG(LOG_ERR, "Failed to statfs %s", paths->rgsz[slot]);
            std::free(info);
            continue;
        }
        // Magic numbers are 32-bit; keep a sign-extended one comparable.
        info->nType = FSTypeCode(e.szType, static_cast<uint32_t>(st.f_type));
        // The slot also stays empty for a type that neither table lists.
        if (info->nType < 0) {
            std::free(info);
            continue;
        }
        const auto bsize = static_cast<uint64_t>(st.f_bsize);
        info->ullAvail = bsize * static_cast<uint64_t>(st.f_bavail);
        info->ullTotal = bsize * static_cast<uint64_t>(st.f_blocks);
        info->ullFreeInodes = static_cast<uint64_t>(st.f_ffree);
        info->ullTotalInodes = static_cast<uint64_t>(st.f_files);
        rgp[slot] = info;
        ++filled;
    }
    // The array is handed over even when no slot was filled; the return value then is 0.
    freeAll.dismiss();
    *prgpInfo = rgp;
    return filled;
}

int FSInfoGetAll(const SzList* paths, FS_INFO*** prgpInfo) {
    return fs::FSInfoGetAllFrom(fs::kProcMounts, paths, prgpInfo);
}

// count must not exceed the array's length; empty slots are null, which free ignores.
void FSInfoFreeAll(FS_INFO** rgpInfo, int count) {
    if (!rgpInfo) return;
    for (int i = 0; i < count; ++i) std::free(rgpInfo[i]);
    std::free(rgpInfo);
}

// Runs FSInfoGetAllFrom over a one-item list, so slot 0 holds the answer. The array is freed here,
// but its record passes to the caller.
int fs::FSInfoGetFrom(const char* mountsPath, const char* path, FS_INFO** ppInfo) {
    if (!path || !ppInfo) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    *ppInfo = nullptr;
    SzListOwner one{VLIBCSzListAlloc(0)};
    if (!one.p || VLIBCSzListAppend(&one.p, path) < 0) return -1;
    FS_INFO** rgp = nullptr;
    const int n = FSInfoGetAllFrom(mountsPath, one.p, &rgp);
    // FSInfoGetAllFrom leaves rgp null on every failure, including an unreadable table.
    if (!rgp) {
        VLOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *ppInfo = rgp[0];
    std::free(rgp);
    return n > 0 ? 1 : 0;
}

int VESKFSInfoGet(const char* path, FS_INFO** ppInfo) {
    return fs::FSInfoGetFrom(fs::kProcMounts, path, ppInfo);
}

void VESKFSInfoFree(FS_INFO* info) { std::free(info); }
