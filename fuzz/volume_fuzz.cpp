// The volume table (rows parsed from the input's lines) and the volume path
// readers: classification and root of any path.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "list/list.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

namespace {

int Filter(const VolumeTableRow* row, void* arg) {
    const unsigned sel = *static_cast<const unsigned*>(arg);
    return static_cast<int>((sel + static_cast<unsigned>(row->nLocation)) % 5);
}

bool Terminated(const char* s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const unsigned sel = in.Byte();
    const std::string path = fuzz::NoNul(in.Text('\0'));

    VolumePath vp{};
    const int r = VESKVolumePathParse(path.c_str(), &vp);
    FUZZ_CHECK(r == 0 || r == 1);
    if (r == 1) {
        FUZZ_CHECK(path.rfind("/volume", 0) == 0);
        FUZZ_CHECK(vp.nType == VOL_LOC_INTERNAL || vp.nType == VOL_LOC_EUNIT ||
                   vp.nType == VOL_LOC_USB || vp.nType == VOL_LOC_ESATA ||
                   vp.nType == VOL_LOC_GLUSTER);
    }
    VolumePathRoot root{};
    if (VESKVolumePathRootGet(path.c_str(), &root) == 0) {
        FUZZ_CHECK(Terminated(root.szRoot, sizeof root.szRoot));
        // The numbers are read as "%d" reads them (blanks and a sign before
        // the digits), so the root is the path's volume written plainly and
        // not always a prefix of the path.
        FUZZ_CHECK(std::strncmp(root.szRoot, "/volume", 7) == 0);
    }

    const std::string table = in.Rest();
    // One row alone, then the whole table through the enumeration.
    SzList* columns = VLIBCSzListAlloc(0);
    FUZZ_CHECK(columns);
    VolumeTableRow row{};
    const std::string first = fuzz::NoNul(table.substr(0, table.find('\n')));
    if (volume::VolumeTableRowParse(first.c_str(), &row, &columns) == volume::ROW_OK) {
        FUZZ_CHECK(Terminated(row.szDevPath, sizeof row.szDevPath));
        FUZZ_CHECK(Terminated(row.szMountPoint, sizeof row.szMountPoint));
    }
    VLIBCSzListFree(columns);

    const std::string tab = fuzz::Path("volumetab");
    fuzz::Write(tab, table);
    VolumeTableRow* rows = nullptr;
    const VolumeTableFilter filter{Filter, const_cast<unsigned*>(&sel)};
    const int e = volume::VolumeTableEnumAt(tab.c_str(), &rows, sel & 0x80 ? &filter : nullptr);
    FUZZ_CHECK(e == 0 || e == -1);
    int n = 0;
    for (const VolumeTableRow* p = rows; p; p = p->pNext) {
        FUZZ_CHECK(Terminated(p->szDevPath, sizeof p->szDevPath));
        FUZZ_CHECK(++n <= 1 + static_cast<int>(table.size()));
    }
    if (e == -1) FUZZ_CHECK(rows == nullptr);
    VESKVolumeTableFree(rows);
    return 0;
}
