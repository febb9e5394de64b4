/*
 * Appends the lines of the file at path to an existing list, one item per fgets piece, so a line
 * keeps its newline.
 */
#include <cstdio>

#include "file/file.h"
#include "list/list.h"
#include "raii.h"
#include "vlog.h"

static constexpr const char kModule[] = "file_read_lines";

int VLIBCFileReadLines(const char* path, SzList** pList) {
    if (!path || !pList || !*pList) {
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    UniqueFile fp(std::fopen(path, "re"));
    if (!fp) {
        VSETERR(VERR_OPEN);
        return -1;
    }
    // Pieces of at most 1023 bytes: a longer line becomes several items.
    char piece[1024];
    while (std::fgets(piece, sizeof piece, fp.get())) {
        if (VLIBCSzListAppend(pList, piece) < 0) return -1;
    }
    // ferror separates a read failure from end of file. Items appended before a failure stay in
    // the list.
    return std::ferror(fp.get()) ? -1 : 0;
}
