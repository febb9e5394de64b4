// Staging of the system archive and its companions on the target volume.
#pragma once

struct UPDTPatchVersionInfo;

// Decompresses or moves "hda1.tgz" to the volume and writes its checksum
// list. true on success (also when the package has no archive).
bool UPDTStageSystemArchive(const UPDTPatchVersionInfo* pPatch, bool blDecompress);
// Moves the packages, index database, disk-pack image and SAS tool; failures
// are logged only.
void UPDTStageExtras();
// Copies the SAS firmware tool (small-update and group runs); never fails.
void UPDTCopySasTool();
// Removes every staged name from the volume; never fails.
void UPDTRemoveStagedFiles();
