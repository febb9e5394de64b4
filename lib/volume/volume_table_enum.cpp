/*
 * Reads the volume table into a linked list of rows. Each line is split into six blank-separated
 * columns, parsed into a row, passed through the caller's filter and pushed onto the front of the
 * list. Lines that do not parse are logged and skipped. Only a filter abort or a failure to open
 * the table or allocate the column list ends the read with -1. The caller frees the rows with
 * VESKVolumeTableFree.
 */
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "file/file.h"
#include "fs/fs_internal.h"
#include "list/list.h"
#include "raii.h"
#include "string/string.h"
#include "vlog.h"
#include "volume/volume.h"
#include "volume/volume_internal.h"

static constexpr const char kModule[] = "volume_table_enum";

namespace {

struct Word {
    std::string_view word;
    int32_t value;
};
// Each location word maps to one value, and a row whose word is not listed is rejected.
constexpr Word kLocations[] = {
    {"loc-internal", VOL_LOC_INTERNAL},
    {"loc-eunit", VOL_LOC_EUNIT},
    {"loc-usb", VOL_LOC_USB},
    {"loc-esata", VOL_LOC_ESATA},
};
// An unknown container word is not an error; the row keeps VOL_CNR_OTHER.
constexpr Word kContainers[] = {
    {"cnr-cross", VOL_CNR_CROSS},
    {"cnr-internal", VOL_CNR_INTERNAL},
    {"cnr-eunit", VOL_CNR_EUNIT},
};

// The line without its line end, for the log.
int Shown(const char* line) { return static_cast<int>(std::strcspn(line, "\n")); }

}  // namespace

volume::RowParse volume::VolumeTableRowParse(const char* line, VolumeTableRow* row,
                                             SzList** pColumns) {
    // The one column list is reused for every line, so emptying it keeps one line's columns from
    // mixing with the next.
    VLIBCSzListReset(*pColumns);
    if (VLIBCStrTok(line, " \t\n", pColumns) < 0) return ROW_NO_MEMORY;
    const SzList* cols = *pColumns;
    // A line with more or fewer columns, including a blank line, gives ROW_COLUMNS.
    if (cols->nCount != kVolumeTabColumns) return ROW_COLUMNS;

    const char* dev = VLIBCSzListGet(cols, 0);
    if (!dev) return ROW_NO_DEV;
    const char* mount = VLIBCSzListGet(cols, 1);
    if (!mount) return ROW_NO_MOUNT;
    const char* status = VLIBCSzListGet(cols, 2);
    if (!status) return ROW_NO_STATUS;
    const char* task = VLIBCSzListGet(cols, 3);
    if (!task) return ROW_NO_TASK;
    const char* location = VLIBCSzListGet(cols, 4);
    if (!location) return ROW_NO_LOCATION;
    const char* container = VLIBCSzListGet(cols, 5);
    if (!container) return ROW_NO_CONTAINER;

    fs::CopyCut(row->szDevPath, dev);
    fs::CopyCut(row->szMountPoint, mount);
    // Any status other than "crashed", and any task other than "building", reads as the normal
    // value.
    row->nStatus = std::strcmp(status, "crashed") == 0 ? VOL_STATUS_CRASHED : VOL_STATUS_NORMAL;
    row->nTask = std::strcmp(task, "building") == 0 ? VOL_TASK_BUILDING : VOL_TASK_NONE;
    row->nContainer = VOL_CNR_OTHER;
    for (const auto& c : kContainers) {
        if (c.word == container) row->nContainer = c.value;
    }
    // Starting at 0 lets an unmatched word show as ROW_BAD_LOCATION, though the rest of the row
    // has already been filled in.
    row->nLocation = 0;
    for (const auto& l : kLocations) {
        if (l.word == location) row->nLocation = l.value;
    }
    return row->nLocation ? ROW_OK : ROW_BAD_LOCATION;
}

int volume::VolumeLocationFilter(const VolumeTableRow* row, void* arg) {
    // A null row or arg aborts the whole enumeration rather than dropping one row.
    if (!row || !arg) return VOLTAB_FILTER_ABORT;
    return (row->nLocation & *static_cast<const int*>(arg)) ? VOLTAB_FILTER_KEEP
                                                            : VOLTAB_FILTER_DROP;
}

int volume::VolumeTableEnumAt(const char* tabPath, VolumeTableRow** pRows,
                              const VolumeTableFilter* filter) {
    if (!pRows) {
        VLOG(LOG_ERR, "Bad parameters");
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    *pRows = nullptr;
    // A missing table, or a path that is not a regular file, gives an empty list and 0, not an
    // error.
    if (!VLIBCFileIsRegular(tabPath)) return 0;
    SzListOwner columns{VLIBCSzListAlloc(0)};
    if (!columns.p) return -1;
    // Read line by line, whole lines whatever their length: a piece of an
    // overlong line must never pass for a row of its own.
    UniqueFile fp(std::fopen(tabPath, "re"));
    if (!fp) {
        VLOG(LOG_DEBUG, "Fail to open [%s]", tabPath);
        return -1;
    }

    VolumeTableRow* head = nullptr;
    LineBuf buf;
    while (buf.Read(fp.get()) >= 0) {
        const char* line = buf.p;
        VolumeTableRow parsed{};
        const RowParse rc = VolumeTableRowParse(line, &parsed, &columns.p);
        // These lines are skipped without setting an error code. The failures below set
        // VERR_VOLUME_TABLE but are skipped too, so the call can still return 0.
        if (rc == ROW_COLUMNS || rc == ROW_NO_MEMORY) {
            VLOG(LOG_DEBUG, "Wrong volume table row format [%.*s]", Shown(line), line);
            continue;
        }
        if (rc != ROW_OK) {
            switch (rc) {
                case ROW_NO_DEV:
                    VLOG(LOG_DEBUG, "Fail to get dev path from volumetab column");
                    break;
                case ROW_NO_MOUNT:
                    VLOG(LOG_DEBUG, "Fail to get mount point from volumetab column");
                    break;
                case ROW_NO_STATUS:
                    VLOG(LOG_DEBUG, "Fail to get status from volumetab column");
                    break;
                case ROW_NO_TASK:
                    VLOG(LOG_DEBUG, "Fail to get task from volumetab column");
                    break;
                case ROW_NO_LOCATION:
                    VLOG(LOG_DEBUG, "Fail to get location from volumetab column");
                    break;
                case ROW_NO_CONTAINER:
                    VLOG(LOG_DEBUG, "Fail to get container type from volumetab column");
                    break;
                default:
                    // Reached for ROW_BAD_LOCATION; the location word is still column 4 of
                    // columns.p, which the parse leaves filled.
                    VLOG(LOG_DEBUG, "Invalid location [%s] in volumetab column",
                         VLIBCSzListGet(columns.p, 4));
                    break;
            }
            VSETERR(VERR_VOLUME_TABLE);
            VLOG(LOG_DEBUG, "Fail to parse volume table column from [%.*s]", Shown(line), line);
            continue;
        }

        // A failed allocation loses only this row, and the read goes on.
        auto* row = static_cast<VolumeTableRow*>(std::calloc(1, sizeof(VolumeTableRow)));
        if (!row) {
            VLOG(LOG_DEBUG, "calloc failed. %m");
            continue;
        }
        *row = parsed;
        // With no filter, or a filter without a function, every parsed row is kept.
        const int verdict =
            (filter && filter->pfn) ? filter->pfn(row, filter->pArg) : VOLTAB_FILTER_KEEP;
        if (verdict == VOLTAB_FILTER_DROP) {
            std::free(row);
            continue;
        }
        if (verdict == VOLTAB_FILTER_ABORT) {
            std::free(row);
            // An abort frees the rows kept so far and returns -1 with *pRows still null.
            VESKVolumeTableFree(head);
            return -1;
        }
        // For example, lines "A", "B", "C" come out as C, B, A.
        row->pNext = head;  // the last line comes first
        head = row;
        // KEEP_STOP keeps this row, then ends the read as a success.
        if (verdict == VOLTAB_FILTER_KEEP_STOP) break;
    }
    *pRows = head;
    return 0;
}

int VESKVolumeTableEnum(VolumeTableRow** pRows, const VolumeTableFilter* filter) {
    return volume::VolumeTableEnumAt(volume::kVolumeTab, pRows, filter);
}

// Frees each row in turn; a null list does nothing.
void VESKVolumeTableFree(VolumeTableRow* rows) {
    while (rows) {
        VolumeTableRow* next = rows->pNext;
        std::free(rows);
        rows = next;
    }
}
