// Stand-in of the staging module until it lands: nothing is staged yet.
#include "updater_stage.h"

bool UPDTStageSystemArchive(const UPDTPatchVersionInfo* /*pPatch*/, bool /*blDecompress*/) {
    return true;
}

void UPDTStageExtras() {}

void UPDTCopySasTool() {}

void UPDTRemoveStagedFiles() {}
