// Staging of the system archive and its companions on the target volume,
// where the next boot installs them.
#pragma once

struct UPDTPatchVersionInfo;
struct UPDTRunSettings;

// Every operation takes the package directory and the volume from s.

// Decompresses "hda1.tgz" of the package to "VeskUpgrade.tar" of the volume
// (with blDecompress, or when the volume holds the extracted sizes plus
// 10240 KiB) or moves it there as "VeskUpgrade.tar.gz", after removing the
// other form; then writes the volume's one-entry "checksum.vesk" for it.
// Progress "C" 0..70 once a second while decompressing. true on success,
// also when the package has no archive.
[[nodiscard]] bool UPDTStageSystemArchive(const UPDTRunSettings* s,
                                          const UPDTPatchVersionInfo* pPatch, bool blDecompress);

// Moves the packages folder, index database, disk-pack image and SAS tool to
// the volume under their staged names; failures are logged only.
void UPDTStageExtras(const UPDTRunSettings* s);

// Copies the SAS firmware tool (small-update and group runs); never fails.
void UPDTCopySasTool(const UPDTRunSettings* s);

// Before anything else of a run: an archive that an interrupted run moved to
// the volume without writing its checksum list goes back into the package
// (a partial decompression without the package's archive is removed); one
// staged whole is remembered as this package's, so a failure puts it back.
void UPDTStageRecover(const UPDTRunSettings* s);

// Takes every staged name off the volume; never fails. What this run moved
// out of the package directory goes back there; anything else is deleted.
void UPDTRemoveStagedFiles(const UPDTRunSettings* s);

// Progress value "C" during the decompression: 70 % of the part of
// llExpectedKiB that llBytes make, in whole percent (0 to 70; 0 when nothing
// is expected).
[[nodiscard]] int UPDTStageProgress(long long llBytes, long long llExpectedKiB);
