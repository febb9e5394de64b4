// Words for the records of an update run and for its exit statuses.
#include <cstddef>
#include <cstring>

#include "status.h"

namespace {

// Each table's rows must ascend by value, because Find keeps the last row that the value reaches.
struct Step {
    int iValue;  // the record's value; the row holds up to the next row's value
    const char* szWords;
};

// What has been done when the record was written, and what runs until the
// next one (the order of the run).
constexpr Step kStepsA[] = {
    {0, "checking the package (version gates, space, model, VM cluster)"},
    {10, "checks passed; the boot partition update starts"},
};
// Boot partition values; Interrupted in update_status.cpp splits them at 40 and 70 to tell how far
// the images were written.
constexpr Step kStepsP[] = {
    {0, "removed obsolete files; running the boot-loader script, mounting the boot partition"},
    {10, "boot partition mounted; preparing the boot image plan"},
    {30, "plan prepared; backing up the boot images"},
    {40, "boot images backed up; installing the new images"},
    {60, "new images installed; 5-second rest, then verifying them (up to 5 attempts)"},
    {70, "images verified; releasing the boot partition"},
    {80, "boot partition released; factory partition and BIOS update"},
    {100, "factory partition and BIOS done; boot partition update finished"},
};
// Staging values: 1 covers the whole decompression, so every record from 1 to 69 shows the same
// words.
constexpr Step kStepsC[] = {
    {0, "staging started: recovery copy on the system partition, then the system archive"},
    {1, "decompressing the system archive onto the volume"},
    {70, "system archive staged; moving the packages, index database and tools"},
    {100, "staging finished; post-actions"},
};
// One row serves both R and S, so every value, negative ones too, gets these words.
constexpr Step kStepsR[] = {{0, "the update succeeded"}};

// Scans every row rather than stopping early, so the result is the last row whose value is at most
// iValue. With kStepsP and 45, rows 0, 10, 30 and 40 match and 60 does not, so the words of 40 are
// returned.
template <size_t N>
const char* Find(const Step (&steps)[N], int iValue) {
    // Starting from the first row covers values below every row, such as a negative failure
    // status.
    const char* w = steps[0].szWords;
    for (const Step& s : steps)
        if (iValue >= s.iValue) w = s.szWords;
    return w;
}

// The update run's exit statuses with the stage letters they come with
// (several rows for one status tell its stages apart).
constexpr USExitMeaning kMeanings[] = {
    {0, "", "the update succeeded; the new system is staged and installs at the next boot",
     "Reboot the device to install the new system."},
    {255, "",
     "invalid option or -k value (the record becomes \"A:-21\" and nothing else runs), "
     "a recovery patch that does not verify (-a), or -d outside the installer environment",
     "Check the command line against updater(8) and start it again."},
    {1, "A", "the current directory could not be opened when the run started; nothing was changed",
     "Start the updater from a directory that exists and can be read, then run it again."},
    {2, "RS",
     "the update itself completed (the new system is staged), but the start directory could not "
     "be entered again at the end",
     "Reboot to install the new system; start the updater from a directory that stays."},
    {2, "",
     "the start directory could not be entered again at the end; this status replaces the one "
     "the run had",
     "Read the update log and the system log for the failing step, then run the update again "
     "from a directory that stays."},
    {3, "A",
     "the package directory (the updater's own directory, or <volume>/upd@te) could not be "
     "entered; nothing was changed",
     "Check that the package is unpacked completely and start the updater by its path inside it."},
    {5, "A",
     "the installed system's root partition could not be mounted at /tmpRoot (installer "
     "environment)",
     "Check the disk's first partition (/dev/sda1, or /dev/md0 on RAID models), then run again."},
    {6, "A", "the installed system's /etc.defaults/VERSION cannot be read or is invalid",
     "Repair /etc.defaults/VERSION (majorversion, minorversion, buildphase, buildnumber)."},
    {7, "A",
     "the package's VERSION is missing, unreadable or invalid (a size key missing, build "
     "number 0)",
     "The package is damaged or incomplete: download and unpack it again."},
    {8, "A",
     "the installed system's model identity (\"unique\" in /etc.defaults/veskinfo.conf) cannot "
     "be read",
     "Repair /etc.defaults/veskinfo.conf."},
    {9, "A", "the package's model identity (\"unique\" in its VERSION) cannot be read",
     "The package is damaged: download and unpack it again."},
    {10, "A", "the package is not newer than the installed system (its build number is not higher)",
     "Nothing to do if the system is current; otherwise use a package of a higher build."},
    {12, "A", "the package is made for another model (its \"unique\" differs from the system's)",
     "Use the package made for this model."},
    {13, "A", "a major version below 2 (of the installed system or of the package)",
     "The package or the system's VERSION is invalid: use a proper package."},
    {15, "P",
     "the boot images could not be backed up to <volume>/veskb@ckup; the boot partition was not "
     "written",
     "Free space on the target volume, check that the boot partition holds its images, run "
     "again."},
    {16, "A",
     "not enough space: the system partition cannot hold the new system, or (systems up to "
     "build 7277) no internal volume has twice the packages' size free; the message names it",
     "Free the space the message asks for (or restore to factory defaults), then run again."},
    {16, "P",
     "the new boot images could not be installed; the previous images were put back from the "
     "backup at once (not in a group update)",
     "Check the package (its checksum.vesk) and the boot partition's free space, run again."},
    {19, "P",
     "the boot-loader script could not be started, or the boot image plan failed (a required "
     "image, zImage, rd.gz or grub_cksum.vesk, is missing from the package)",
     "The package is incomplete: unpack it again and run the update again."},
    {20, "A",
     "the installed system is too old for a direct update (build 7320 or older); the message "
     "names the version to install first",
     "Update to the version the message names first, then to this one."},
    {21, "A",
     "the boot partition could not be mounted to remove obsolete tool archives; nothing was "
     "written",
     "Check that nothing else holds /dev/veskboot2 (the boot lock) and run the update again."},
    {21, "P",
     "the boot partition could not be mounted, the installed images failed verification five "
     "times (the old images were put back), the factory partition refresh of a group update "
     "failed, or the BIOS update failed",
     "Look for \"fail to unlock boot partition\", \"failed to verify images, retry 4\", \"fail to "
     "specially upgrade factory partition\" or \"fail to upgrade BIOS\" in the system log; the "
     "device still boots its current images unless this was a group update."},
    {26, "C",
     "the system archive (hda1.tgz) could not be staged on the volume (decompression, move or "
     "its checksum list); staged files were removed and the old boot images put back",
     "Free space on the target volume, check that hda1.tgz is intact, run the update again."},
    {56, "A", "the virtual-machine cluster refuses the update (its prepare program answered 2)",
     "Bring the VM cluster into a state that allows the update, then run again."},
    {57, "A",
     "the virtual-machine cluster could not be prepared (prepare program missing, versions "
     "unreadable, or another answer)",
     "Check the Virtualization package and the cluster's health, then run again."},
    {58, "A",
     "the virtual-machine cluster refuses the update as incompatible (its prepare program "
     "answered 3)",
     "Bring the VM cluster into a state that allows the update, then run again."},
    {61, "C",
     "the System Migration backup (recovery copy in /.vesk/patch) failed on a dual-head model; "
     "the old boot images were put back",
     "Free space on the system partition, then run the update again."},
    {62, "", "-p: the compatibility precheck blocks the update, has a note for the user, or failed",
     "Read /tmp/customized_reason (can_continue and reason)."},
    {63, "", "another update run holds the run lock /run/updater.lock; this run changed nothing",
     "Wait for the running update to end (update-status --follow), then start again if needed."},
};

}  // namespace

// Maps each state to the lower-case word used in the summary, in --follow output and as the JSON
// "state" value.
const char* USStateName(USState s) {
    switch (s) {
        case USState::None:
            return "none";
        case USState::Running:
            return "running";
        case USState::Interrupted:
            return "interrupted";
        case USState::Succeeded:
            return "succeeded";
        case USState::Failed:
            return "failed";
        case USState::Unknown:
            return "unknown";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

// Stage letters of the progress record; R and S both mark the run's final record and read the
// same.
const char* USStageWords(char chStep) {
    switch (chStep) {
        case 'A':
            return "checks and preparation";
        case 'P':
            return "boot partition";
        case 'C':
            return "staging";
        case 'R':
        case 'S':
            return "finished";
    }
    // Any other letter falls here rather than returning null, so callers can print the result
    // directly.
    return "unknown stage";
}

// Unlike USStageWords, an unknown letter gives an empty string, which callers print as it is.
const char* USStepWords(char chStep, int iValue) {
    switch (chStep) {
        case 'A':
            return Find(kStepsA, iValue);
        case 'P':
            return Find(kStepsP, iValue);
        case 'C':
            return Find(kStepsC, iValue);
        case 'R':
        case 'S':
            return Find(kStepsR, iValue);
    }
    return "";
}

// Maps a record to 0..100 for the whole run. P and C scale their 0..100 value into their share
// with integer division: P 40 gives 10 + 50 * 40 / 100 = 30, and C 70 gives 60 + 2450 / 100 = 84.
// Values above 100 count as 100, negative ones as the stage's start.
int USOverallPercent(char chStep, int iValue) {
    // Shares of the whole: checks 10, boot partition 50, staging 35, end 5.
    // The checks write only "A" 10, when they passed.
    int base = 0, span = 0;
    switch (chStep) {
        case 'A':
            // A is only clamped to 0..10, so its value is taken directly as a percentage of the
            // whole.
            return iValue < 0 ? 0 : (iValue > 10 ? 10 : iValue);
        case 'P':
            base = 10, span = 50;
            break;
        case 'C':
            base = 60, span = 35;
            break;
        case 'R':
        case 'S':
            return 100;
        default:
            // An unknown letter reports no progress rather than a guess.
            return 0;
    }
    if (iValue < 0) return base;
    return base + span * (iValue > 100 ? 100 : iValue) / 100;
}

// Example: status 2 with stage R finds the "RS" row, and with stage P the "" row. Status 16 with
// stage C has no row for C and none for any stage, so the first row, the one of stage A, is
// returned. A status missing from the table gives null.
const USExitMeaning* USExitMeaningFind(int iStatus, char chStage) {
    // The row of that stage; else the row for any stage; else the first.
    const USExitMeaning* anyStage = nullptr;
    const USExitMeaning* first = nullptr;
    // A matching stage row returns at once and wins over an any-stage row of the same status,
    // whichever comes first in the table.
    for (const USExitMeaning& m : kMeanings) {
        if (m.iStatus != iStatus) continue;
        if (!first) first = &m;
        // A row with no stage letters serves any stage; only the first such row is kept.
        if (m.szStages[0] == '\0') {
            if (!anyStage) anyStage = &m;
        } else if (chStage && std::strchr(m.szStages, chStage)) {
            return &m;
        }
    }
    // For status 0 with stage 0 this is the "" row, which Decide uses for a success.
    return anyStage ? anyStage : first;
}

// Hands out the whole table with its row count in *count, which must not be null; the rows have
// static storage, so the pointer stays valid.
const USExitMeaning* USExitMeanings(size_t* count) {
    *count = sizeof kMeanings / sizeof kMeanings[0];
    return kMeanings;
}
