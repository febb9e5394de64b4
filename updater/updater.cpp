// The program's entry: start-up, command line and the choice of the run mode.
#include "updater.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios.h"
#include "factory.h"
#include "hooks/updater_hook.h"
#include "proc/child_status_keeper.h"
#include "updater_path_test.h"
#include "updater_precheck.h"
#include "updater_report.h"
#include "updater_util.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater";

namespace {

// The leading "+" asks glibc for POSIX behaviour: parsing stops at the first
// word that is not an option instead of permuting the command line.
constexpr const char kOptions[] = "+hgxspv:ir:d:a:f:b:k:l:";
constexpr const char kNcqScript[] = "/usr/vesk/etc/rc.d/J30DisableNCQ.sh";

// The banner's two texts are kept scrambled in the binary like the rest of the
// device's tools do with theirs; they are only unscrambled to be printed.
constexpr unsigned char kScrambleKey = 0x5A;

template <size_t N>
struct Scrambled {
    std::array<unsigned char, N - 1> bytes;
};

template <size_t N>
consteval Scrambled<N> Scramble(const char (&sz)[N]) {
    Scrambled<N> s{};
    for (size_t i = 0; i + 1 < N; ++i)
        s.bytes[i] = static_cast<unsigned char>(sz[i] ^ (kScrambleKey + i));
    return s;
}

template <size_t N>
void PrintScrambled(const Scrambled<N>& s) {
    for (size_t i = 0; i < s.bytes.size(); ++i)
        std::putchar(static_cast<char>(s.bytes[i] ^ static_cast<unsigned char>(kScrambleKey + i)));
}

constexpr auto kBannerHead = Scramble("VOS system updater, build of ");
constexpr auto kBannerTail = Scramble(", keep power on while it runs");
constexpr const char kBuildDate[] = "Jun 23 2020";

constexpr const char* kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VeskUpgrade.tar, default to mv hda1.tgz to VeskUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

void PrintUsage() {
    PrintScrambled(kBannerHead);
    std::fputs(kBuildDate, stdout);
    PrintScrambled(kBannerTail);
    std::putchar('\n');
    for (const char* szLine : kUsage) std::printf("%s\n", szLine);
    std::fflush(stdout);
}

// -b and -f take their directory from the second command-line word; with an
// attached argument ("-f/pkg" alone) that word does not exist and the parser's
// argument is the directory.
const char* DirectoryWord(int argc, char** argv) { return argc > 2 ? argv[2] : optarg; }

// Enters the directory of -b or -f. 0, or the exit status 3 (logged).
int EnterDirectory(UPDTRunSettings* s, const char* szWord) {
    s->szPackageDir[0] = '\0';
    UPDTCopyCut(s->szPackageDir, sizeof s->szPackageDir, szWord);
    if (::chdir(s->szPackageDir) != 0) {
        VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, std::strerror(errno));
        return UPDT_ERR_CHDIR;
    }
    return 0;
}

int InvalidOption() {
    UPDTSetFinalProgress('A', -21);
    return UPDT_ERR_PARAM;
}

// The installer environment may carry a script that turns NCQ off on disks
// that misbehave with it; whatever it does, the update goes on.
void DisableNcq() {
    if (!UPDTPathExists(kNcqScript)) return;
    if (VLIBCProcSystem(kNcqScript) == 0) VLOG(LOG_ERR, "Disable NCQ done");
}

int RunMode(UPDTRunSettings* s, const UPDTRunOptions* o) {
    if (s->blInstallerEnv) {
        if (o->blDiskCheck) return UPDTDiskVersionCheck(s);
        if (o->blRecoverCheck) return UPDTRecoverPatchCheck(o->szRecoverRoot);
        return UPDTUpdateRun(s, o);
    }
    if (o->blDiskCheck) {
        VLOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
        return UPDT_ERR_PARAM;
    }
    if (o->blRecoverCheck) return UPDTRecoverPatchCheck(o->szRecoverRoot);
    if (o->blPrecheck) return CheckPackageSizeFullVolume(s);
    if (o->blPreHook) return UpdaterHookRun(1);
    if (o->blPostHook) return UpdaterHookRun(0);
    return UPDTUpdateRun(s, o);
}

}  // namespace

int UPDTRecoverPatchCheck(const char* szRoot) {
    char szPath[1024];
    std::snprintf(szPath, sizeof szPath, "%s/.vesk/patch", szRoot);
    if (VESKBootVerifyPatch(szPath) != 0) {
        VLOG(LOG_ERR, "fail to verify recover patch at %s", szPath);
        return UPDT_ERR_PARAM;
    }
    return 0;
}

int UPDTMain(int argc, char** argv) {
    // Every program the updater starts is waited for: an ignored SIGCHLD
    // inherited from the caller (it survives exec) would make each of them
    // look failed, or succeeded, whatever its exit status.
    struct sigaction saChild {};
    struct sigaction saKeep {};
    if (::sigaction(SIGCHLD, nullptr, &saChild) == 0 && ChildActionDiscardsStatus(saChild, &saKeep))
        (void)::sigaction(SIGCHLD, &saKeep, nullptr);
    UPDTRunSettings* s = UPDTRunSettingsGet();
    UPDTRunOptions o{};

    o.blBootHasPartitions = VESKBootHasPartitions() != 0;
    s->blEmmcBoot = VESKConfDefaultsKeyIsYes("support_emmc_boot") == 1;
    VLOG(LOG_ERR, "Start of the updater...");
    UPDTLog("Start of the update...");

    UPDTCopyCut(s->szVolumePath, sizeof s->szVolumePath, "/volume1");
    UPDTCopyCut(s->szLanguage, sizeof s->szLanguage, "enu");
    // A caller may start us with an empty argument vector.
    o.szCommand = (argc > 0 && argv[0]) ? argv[0] : "";

    int opt;
    while ((opt = ::getopt(argc, argv, kOptions)) != -1) {
        switch (opt) {
            case 'a':
                UPDTCopyCut(o.szRecoverRoot, sizeof o.szRecoverRoot, optarg);
                o.blRecoverCheck = true;
                break;
            case 'b': {
                if (const int err = EnterDirectory(s, DirectoryWord(argc, argv))) return err;
                if (BiosUpdate() == -1) {
                    VLOG(LOG_ERR, "fail to upgrade BIOS");
                    return UPDT_ERR_FLASH;
                }
                return 0;
            }
            case 'd':
                UPDTCopyCut(s->szVolumePath, sizeof s->szVolumePath, optarg);
                o.blDiskCheck = true;
                break;
            case 'f': {
                if (const int err = EnterDirectory(s, DirectoryWord(argc, argv))) return err;
                return FactoryUpdate();
            }
            case 'g':
                s->blGroupUpdate = true;
                if (s->blEmmcBoot) UPDTCopyCut(s->szVolumePath, sizeof s->szVolumePath, "/tmp");
                break;
            case 'h':
                PrintUsage();
                return 0;
            case 'i':
                o.blMigrationBackup = true;
                break;
            case 'k':
                if (std::strcmp(optarg, "pre") == 0) {
                    o.blPreHook = true;
                } else if (std::strcmp(optarg, "post") == 0) {
                    o.blPostHook = true;
                } else {
                    VLOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
                    return InvalidOption();
                }
                break;
            case 'l':
                if (optarg[0] != '\0') UPDTCopyCut(s->szLanguage, sizeof s->szLanguage, optarg);
                break;
            case 'p':
                UPDTCopyCut(s->szProgramPath, sizeof s->szProgramPath, o.szCommand);
                o.blPrecheck = true;
                break;
            case 'r':
                UPDTCopyCut(s->szVolumePath, sizeof s->szVolumePath, optarg);
                o.blSmallUpdate = true;
                break;
            case 's':
                o.blStepS = true;
                break;
            case 'v':
                UPDTCopyCut(s->szVolumePath, sizeof s->szVolumePath, optarg);
                break;
            case 'x':
                o.blDecompress = true;
                break;
            default:
                VLOG(LOG_ERR, "updater: invalid option [%c]", opt);
                return InvalidOption();
        }
    }

    s->blInstallerEnv = !UPDTPathExists("/initrd");
    if (s->blInstallerEnv) DisableNcq();
    return RunMode(s, &o);
}
