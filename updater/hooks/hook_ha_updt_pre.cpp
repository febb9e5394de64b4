// HA peer preparation before an update (pre-hook rows 2 to 4). On the active
// node the message handler of the HA software gets one more branch, the
// extended handler is copied to the peer through its rsync service, and with
// the built-in HA layout the peer is told to run the new branch.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "file/fixed_file.h"
#include "ha/ha.h"
#include "hooks/ha_layout.h"
#include "hooks/updater_hook.h"
#include "raii.h"
#include "vlibc.h"
#include "vlog.h"

static constexpr const char kModule[] = "updater_hook_pre_lib";

namespace {

constexpr const char kHandler[] = "/tmp/ha/handle_ais.sh";
constexpr const char kSed[] = "/bin/sed";
constexpr const char kRsync[] = "/usr/bin/rsync";
constexpr const char kCp[] = "/bin/cp";
constexpr const char kInfoRemote[] = "/tmp/ha/info_hd.remote";
constexpr const char kInfoCopy[] = "/var/lib/ha/info_hd.remote";

// Not refused: a regular file of root's that no one else may write, or
// nothing at all (the tool then fails on it as before). A refusal is logged
// naming the path.
bool Trusted(const char* path) {
    UniqueFd fd(VLIBCFixedFileOpen(path, O_RDONLY));
    return fd || errno == ENOENT;
}

// One argument for "sed -i": sed turns each backslash-n into a line end of
// the inserted text and each double backslash into one backslash.
constexpr const char kUpdtPreScript[] =
    "/\"STRUCT  \")/ i \"UPDT_PRE\")\\n"
    "log \"[UPDT_PRE]\"\\n"
    "{\\n"
    "while [ 1 ]; do\\n"
    "if ([ -f /user@example.com ] || [ -f /upd@te_passv.pat ]) && [ \"\" != \"$(/bin/crm status|grep standby|grep \"\\\\<$($HA_PREFIX/sbin/veskha --local-name)\\\\>\")\" ]; then\\n"
    "break\\n"
    "fi\\n"
    "sleep 1\\n"
    "done\\n"
    "count=0\\n"
    "while [ 1 ]; do\\n"
    "if [ -f /tmp/ha/ha_remote_busy ]; then\\n"
    "/bin/rm /tmp/ha/ha_remote_busy\\n"
    "fi\\n"
    "if [ $count -ge 10 ]; then\\n"
    "if [ \"\" != \"$(/bin/crm status|grep Online|grep \"\\\\<$($HA_PREFIX/sbin/veskha --local-name)\\\\>\")\" ]; then\\n"
    "break\\n"
    "fi\\n"
    "count=0\\n"
    "else\\n"
    "count=$(( count + 1 ))\\n"
    "sleep 1\\n"
    "fi\\n"
    "done\\n"
    "}&\\n"
    ";;";

// The peer answers a patch-check request in the background with
// "P_CHKRES", the requester's pid and a result code.
constexpr const char kPatchCheckScript[] =
    "/\"P_CHKREQ\")/ i \"P_CHKREQ\")\\n"
    "log \"[check patch_new]\"\\n"
    "{\\n"
    "err_msg=\"veskupgrade --check-pat fail\"\\n"
    "pid=$(cut -b 9-16 \"$1\" | tr -d \" \")\\n"
    "patch_path=$(cut -b 17-512 \"$1\")\\n"
    "resp_file=/tmp/ha/.ha.patch.check.$$\\n"
    "echo \"P_CHKRES\" > $resp_file\\n"
    "echo \"$pid\" >> $resp_file\\n"
    "ret=0\\n"
    "patch_size=$(/bin/stat --printf=\"%s\" \"$patch_path\")\\n"
    "if [ \"6.2.2\" = \"$(/usr/vesk/bin/veskgetkeyvalue /etc.defaults/VERSION productversion)\" ]; then\\n"
    "/bin/echo $patch_size > /tmp/server.pat.size\\n"
    "else\\n"
    "/bin/echo $((patch_size/2)) > /tmp/server.pat.size\\n"
    "fi \\n"
    "response=$(veskwebapi --exec api=VESK.Core.Upgrade method=status 2>/dev/null | jq -c '.' -)\\n"
    "rm -f /tmp/server.pat.size\\n"
    "allow_upgrade=$(echo $response | jq -c '.data.allow_upgrade')\\n"
    "if [ \"true\" != \"$allow_upgrade\" ]; then\\n"
    "veskha_log error \"$response\"\\n"
    "if echo \"$response\" | grep \"no enough volume space\"; then\\n"
    "/bin/df -h | veskha_log notice\\n"
    "ret=2\\n"
    "else\\n"
    "ret=1\\n"
    "fi\\n"
    "else\\n"
    "response=$(/usr/vesk/sbin/veskupgrade --check-pat \"$patch_path\")\\n"
    "if [ \"0\" != \"$?\" ]; then\\n"
    "veskha_log notice \"check patch failed\"\\n"
    "veskha_log notice \"$response\"\\n"
    "ret=3\\n"
    "fi\\n"
    "fi\\n"
    "if [ \"$ret\" != \"0\" ]; then\\n"
    "veskha_log notice \"check-pat failed: $err_msg\"\\n"
    "/bin/df -h | veskha_log notice\\n"
    "rm -f \"$patch_path\"\\n"
    "fi\\n"
    "echo -n \"$ret\" >> $resp_file\\n"
    "crm_node --node=\"$REMOTE_HOST\" --mesg=\"-fIlE-:$resp_file\"\\n"
    "rm -f \"$resp_file\"\\n"
    "rm -f \"$1\"\\n"
    "}&\\n"
    ";;";

constexpr std::string_view kUpdtPreView{kUpdtPreScript};
constexpr std::string_view kPatchCheckView{kPatchCheckScript};

// The handler of the peer receives these texts as they stand: any change of
// a byte changes the shell code that runs there.
static_assert(kUpdtPreView.size() == 567);
static_assert(kPatchCheckView.size() == 1342);
static_assert(kUpdtPreView.find('\n') == std::string_view::npos);
static_assert(kPatchCheckView.find('\n') == std::string_view::npos);
static_assert(kUpdtPreView.find("grep \"\\\\<$($HA_PREFIX/sbin/veskha --local-name)\\\\>\"") !=
              std::string_view::npos);
static_assert(kPatchCheckView.find("\\nfi \\nresponse=") != std::string_view::npos);
static_assert(kPatchCheckView.find("$((patch_size/2))") != std::string_view::npos);

constexpr size_t kStatusSize = 64;
constexpr size_t kNameSize = 1024;
constexpr size_t kScriptSize = 2048;
constexpr size_t kArgSize = 1024;
static_assert(sizeof kUpdtPreScript <= kScriptSize && sizeof kPatchCheckScript <= kScriptSize);

// Where one layout of the HA software keeps its files, and what the peer is
// told afterwards.
struct HAPeerLayout {
    bool blPackage;             // acts only when the package INFO exists
    const char* szTool;         // HA command-line tool
    const char* szPasswordOpt;  // rsync password-file option
    const char* szSedScript;    // inserts the new branch into the handler
    const char* szMesg;         // message to the peer afterwards, or null
};

constexpr HAPeerLayout kBuiltinLayout = {
    false, kHABuiltinTool, kHABuiltinRsyncPassword, kUpdtPreScript, "UPDT_PRE",
};

constexpr HAPeerLayout kPackageLayout = {
    true, kHAPackageTool, kHAPackageRsyncPassword, kPatchCheckScript, nullptr,
};

UniqueProcPipe HAToolOpen(const char* szTool, const char* szArg) {
    return UniqueProcPipe(VLIBCProcPopen(szTool, "r", szArg, nullptr));
}

// One whitespace-delimited word of at most cb - 1 bytes, as "%s" reads it.
bool ReadWord(FILE* fp, char* szBuf, size_t cb) {
    char szFmt[32];
    snprintf(szFmt, sizeof szFmt, "%%%zus", cb - 1);
    return fscanf(fp, szFmt, szBuf) == 1;
}

// "Cannot be run" is a failure of sed and crm_node; a program that cannot
// be started comes back from the run functions as exit status 255, which
// the program itself may return too, so the test is made before.
bool Runnable(const char* szPath) { return ::access(szPath, X_OK) == 0; }

int HAPeerPrepare(const HAPeerLayout& layout) {
    if (ha_is_running() != 1 || ha_is_active_role() != 1) return 0;
    if (UPDTHAPackageLayout() != layout.blPackage) return 0;

    char szStatus[kStatusSize] = {};
    char szRemoteName[kNameSize] = {};
    char szDrbdIp[kNameSize] = {};
    char szDest[kNameSize] = {};
    char szScript[kScriptSize] = {};
    char szNode[kArgSize] = {};
    char szMesg[kArgSize] = {};

    UniqueProcPipe status = HAToolOpen(layout.szTool, "--status");
    if (!status || !ReadWord(status.get(), szStatus, sizeof szStatus)) {
        VLOG(LOG_ERR, "Failed to get HA status");
        return -1;
    }
    if (std::strcmp(szStatus, "healthy") != 0) {
        VLOG(LOG_ERR, "HA is not healthy(%s), skip run pre hook", szStatus);
        return 0;
    }
    status.reset();

    UniqueProcPipe name = HAToolOpen(layout.szTool, "--remote-name");
    if (!name || !ReadWord(name.get(), szRemoteName, sizeof szRemoteName) || !szRemoteName[0]) {
        VLOG(LOG_ERR, "Failed to get remote host name");
        return -1;
    }
    name.reset();

    // The tool prints the address without a line end; the line is taken as
    // read. This pipe stays open until the hook returns.
    UniqueProcPipe drbd = HAToolOpen(layout.szTool, "--remote-drbdip");
    if (!drbd || !VLIBCProcFgets(szDrbdIp, static_cast<int>(sizeof szDrbdIp), drbd.get()) ||
        !szDrbdIp[0]) {
        VLOG(LOG_ERR, "Failed to get remote drbd ip");
        return -1;
    }

    // A nonzero exit of sed (no handler, nothing to insert before) is not
    // ours to judge: rsync then fails on a missing file or copies it as is.
    snprintf(szScript, sizeof szScript, "%s", layout.szSedScript);
    // The handler goes to the peer and runs there as root: one that another
    // user owns or may write, or a link, is not ours to send (the refusal
    // names the path).
    if (!Trusted(kHandler) || !Runnable(kSed) ||
        VLIBCProcExec(kSed, "-i", szScript, kHandler) < 0) {
        VLOG(LOG_ERR, "Failed to sed file: %s", kHandler);
        return -1;
    }

    // A destination cut short of its "::veskha_root" would be a local path to
    // rsync, and a cut name another node: neither is run.
    if (!VLIBCFormatFit(szDest, sizeof szDest, "root@%s::veskha_root", szDrbdIp) ||
        VLIBCProcExecl(kRsync, VPROC_DEFAULT, "--port=874", "-ltsRcp", layout.szPasswordOpt,
                       kHandler, szDest, nullptr) != 0) {
        VLOG(LOG_ERR, "Failed to sync the updated handle ais file to remote");
        return -1;
    }

    if (layout.szMesg) {
        if (!VLIBCFormatFit(szNode, sizeof szNode, "--node=%s", szRemoteName) ||
            !VLIBCFormatFit(szMesg, sizeof szMesg, "--mesg=%s", layout.szMesg) ||
            !Runnable(kHASystemMessenger) ||
            VLIBCProcExec(kHASystemMessenger, szNode, szMesg) < 0) {
            VLOG(LOG_ERR, "Failed to send ais to remote");
            return -1;
        }
    }
    return 0;
}

}  // namespace

int UPDTHookHAUpdtPre() { return HAPeerPrepare(kBuiltinLayout); }

int UPDTHookHAPatchCheck() { return HAPeerPrepare(kPackageLayout); }

int UPDTHookHAInfoCopy() {
    if (ha_is_running() != 1) return 0;
    if (!Trusted(kInfoRemote) || VLIBCProcExec(kCp, kInfoRemote, kInfoCopy) != 0)
        VLOG(LOG_ERR, "Failed to copy /tmp/ha/info_hd.remote");
    return 0;
}
