// Pre-hook row 6: carries the active node's KPTI setting (the kernel's
// Spectre and Meltdown mitigation switch) over to the passive node before an
// update, so that the update does not start before the peer confirmed it.
//
// The local setting comes from the web API; the peer is asked through a
// cluster message ("API_REQ ") and its HA software delivers the web API's
// answer back as "/tmp/ha/ha.webapi.return.<our pid>".
#include "hooks/hook_kpti_sync.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "file/file.h"
#include "file/fixed_file.h"
#include "ha/ha.h"
#include "hooks/ha_layout.h"
#include "hooks/updater_hook.h"
#include "proc/proc.h"
#include "raii.h"
#include "string/string.h"
#include "updater_paths.h"
#include "vlog.h"

// Log module name for this file's lines; the other pre-hook files use the same text.
static constexpr const char kModule[] = "updater_hook_pre_lib";

namespace {

constexpr char kWebApi[] = "/usr/vesk/bin/veskwebapi";
constexpr char kKPTIApi[] = "api=VESK.Core.Hardware.SpectreMeltdown";
constexpr char kKPTIMember[] = "enable_spectre_meltdown_mitigation";
// The pid fills a field of at least eight characters right after the eight-byte "API_REQ " prefix,
// with no space before "--exec". For example, pid 4321 with true gives "API_REQ     4321--exec
// api=... enable_spectre_meltdown_mitigation=true".
constexpr char kRequestFmt[] =
    "API_REQ %8d--exec api=VESK.Core.Hardware.SpectreMeltdown method=set version=1 "
    "enable_spectre_meltdown_mitigation=%s";
constexpr char kResponseFmt[] = "/tmp/ha/ha.webapi.return.%d";
constexpr int kHostNameSize = 1024;
constexpr int kResponseTests = 42;
constexpr useconds_t kResponseInterval = 250000;

using UniqueBuf = UniqueMalloc<char>;

// The tools of the HA software differ by where it is installed.
const char* HAToolPath() { return UPDTHAPackageLayout() ? kHAPackageToolLink : kHABuiltinTool; }
const char* HAMessengerPath() {
    return UPDTHAPackageLayout() ? kHAPackageMessenger : kHABuiltinMessenger;
}

}  // namespace

// Every step must hold: the text parses, the root and "data" are objects, and the member is a JSON
// boolean. For example, {"data":{"enable_spectre_meltdown_mitigation":"true"}} gives -1, because
// the value is a string. UniqueJson frees the tree on every return, and *pblEnable is written only
// on success.
int KPTIParseSetting(const char* szJson, bool* pblEnable) {
    UniqueJson root(json_tokener_parse(szJson));
    json_object* data = nullptr;
    json_object* value = nullptr;
    if (!root || !json_object_is_type(root.get(), json_type_object) ||
        !json_object_object_get_ex(root.get(), "data", &data) ||
        !json_object_is_type(data, json_type_object) ||
        !json_object_object_get_ex(data, kKPTIMember, &value) ||
        !json_object_is_type(value, json_type_boolean)) {
        return -1;
    }
    *pblEnable = json_object_get_boolean(value) != 0;
    return 0;
}

bool WebApiSucceeded(const char* szJson) {
    // Text that does not parse leaves root null, which gives false.
    UniqueJson root(json_tokener_parse(szJson));
    json_object* success = nullptr;
    return root && json_object_is_type(root.get(), json_type_object) &&
           json_object_object_get_ex(root.get(), "success", &success) &&
           json_object_is_type(success, json_type_boolean) && json_object_get_boolean(success);
}

int UPDTFormatBounded(char (&buf)[kKPTIBufSize], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const bool fit = VLIBCFormatFitV(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // The length is counted from the buffer itself, so it matches exactly what was written.
    return fit ? static_cast<int>(std::strlen(buf)) : -1;
}

size_t UPDTReadStreamAll(FILE* stream, char** ppBuf) {
    constexpr size_t kBlock = 1024;
    if (!stream || !ppBuf || *ppBuf) {
        VLOG(LOG_ERR, "Bad parameters");
        return 0;
    }
    UniqueBuf buf(static_cast<char*>(calloc(kBlock, 1)));
    if (!buf) {
        VLOG(LOG_ERR, "Can't calloc: %m");
        return 0;
    }
    // Invariant: at least kBlock free bytes after len, so a short block always
    // leaves room for the terminator.
    size_t len = 0;
    // A full block grows the buffer before the next read, and only a short read ends the loop. For
    // 2500 bytes the reads are 1024 (grow to 2048), 1024 (grow to 3072), then 452, so len is 2500
    // and the result is 2501. An empty stream gives an empty string and 1.
    for (;;) {
        const size_t got = fread(buf.get() + len, 1, kBlock, stream);
        len += got;
        if (got == kBlock) {
            char* grown = static_cast<char*>(realloc(buf.get(), len + kBlock));
            if (!grown) {
                VLOG(LOG_ERR, "Can't realloc: %m");
                return 0;
            }
            (void)buf.release();
            buf.reset(grown);
            continue;
        }
        // A short read means either the end of the stream or an error; only the error flag tells
        // them apart, and on error the partial data is dropped.
        if (ferror(stream)) {
            VLOG(LOG_ERR, "Can't read from pipe: %m");
            return 0;
        }
        break;
    }
    buf.get()[len] = '\0';
    char* fitted = static_cast<char*>(realloc(buf.get(), len + 1));
    if (!fitted) {
        VLOG(LOG_ERR, "Can't realloc: %m");
        return 0;
    }
    (void)buf.release();
    *ppBuf = fitted;
    return len + 1;
}

int UPDTSetRemoteKPTI(bool blEnable) {
    // Both paths are chosen once, from the same layout test, before anything is sent.
    const char* szTool = HAToolPath();
    const char* szMessenger = HAMessengerPath();

    char szRemote[kHostNameSize] = {};
    {
        UniqueProcPipe tool(VLIBCProcPopen(szTool, "r", "--remote-name", nullptr));
        // An empty answer or a bare line end counts as no peer name.
        if (!tool || !VLIBCProcFgets(szRemote, sizeof(szRemote), tool.get()) ||
            szRemote[0] == '\0' || szRemote[0] == '\n') {
            VLOG(LOG_ERR, "Failed to get remote host name");
            tool.reset();
            VLOG(LOG_ERR, "Failed to get remote hostname");
            return 0;
        }
        // The tool ends its answer with a line end; the last character is
        // always dropped as that line end.
        szRemote[strlen(szRemote) - 1] = '\0';
    }

    // The same pid goes into the request and into the response file's name, which pairs the peer's
    // answer with this process.
    const int pid = static_cast<int>(getpid());
    char szRequest[kKPTIBufSize] = {};
    if (UPDTFormatBounded(szRequest, kRequestFmt, pid, blEnable ? "true" : "false") < 0) {
        VLOG(LOG_ERR, "Buffer too small");
        return 0;
    }
    // Only a negative return is treated as failure here.
    if (VLIBCProcExec(szMessenger, "--node", szRemote, "--mesg", szRequest) < 0) {
        VLOG(LOG_ERR, "Command failure");
        return 0;
    }

    char szResponse[kKPTIBufSize] = {};
    if (UPDTFormatBounded(szResponse, kResponseFmt, pid) < 0) {
        VLOG(LOG_ERR, "Buffer too small");
        return 0;
    }
    for (int test = 1;; ++test) {
        // Only a regular file ends the wait; anything else at that path is tested again on the
        // next turn.
        if (VLIBCFileIsRegular(szResponse) == 1) break;
        if (test == kResponseTests) {
            VLOG(LOG_ERR, "No response: %s", szResponse);
            return 0;
        }
        usleep(kResponseInterval);
    }

    char* szContent = nullptr;
    {
        // Written by the messenger into a shared directory: a link, FIFO or
        // another user's file there is never read.
        UniqueFd fd(VLIBCFixedFileOpen(szResponse, O_RDONLY));
        // The descriptor passes to the FILE only when fdopen succeeds; otherwise UniqueFd still
        // closes it.
        UniqueFile fp(fd ? ::fdopen(fd.get(), "r") : nullptr);
        if (fp) (void)fd.release();
        if (!fp) {
            VLOG(LOG_ERR, "Can't open remote response file: %s", szResponse);
            return 0;
        }
        if (UPDTReadStreamAll(fp.get(), &szContent) == 0) {
            VLOG(LOG_ERR, "Can't read remote response: %s", szResponse);
            return 0;
        }
    }
    // The response file is closed when the block above ends; the text lives on in content and is
    // freed on either return below.
    UniqueBuf content(szContent);
    // Returns 1 only when the peer's web API answer has "success" set to true.
    if (WebApiSucceeded(content.get())) return 1;
    VLOG(LOG_ERR, "WebAPI failure: %s", szResponse);
    return 0;
}

int UPDTHookKPTISync() {
    // Only a 0 from either test skips the sync, and the skip returns success.
    if (ha_is_running() == 0 || ha_is_active_role() == 0) return 0;
    VLOG(LOG_ERR, "Start synchronizing KPTI setting");
    if (ha_has_passive_server() == 0) {
        VLOG(LOG_ERR, "Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (VLIBCFileCheckKeyValue(kUPDTSysInfoPath, "support_spectre_meltdown_mitigation", "yes", 0) !=
        1) {
        VLOG(LOG_ERR, "Do not support KPTI");
        return 0;
    }

    VLOG(LOG_ERR, "Retrieving KPTI setting");
    bool blEnable = false;
    bool blHaveSetting = false;
    {
        // Each of the three failures (no pipe, unreadable output, unexpected JSON) logs its own
        // line and leaves blHaveSetting false; the pipe closes when the block ends.
        UniqueProcPipe query(
            VLIBCProcPopen(kWebApi, "r", "--exec", kKPTIApi, "method=get", "version=1", nullptr));
        char* szOutput = nullptr;
        if (!query) {
            VLOG(LOG_ERR, "Failed to get KPTI setting");
        } else if (UPDTReadStreamAll(query.get(), &szOutput) == 0) {
            VLOG(LOG_ERR, "Failed to read process output");
        } else {
            UniqueBuf output(szOutput);
            if (KPTIParseSetting(output.get(), &blEnable) == 0) {
                blHaveSetting = true;
            } else {
                VLOG(LOG_ERR, "Failed to check KPTI resposne");
            }
        }
    }
    if (!blHaveSetting) {
        VLOG(LOG_ERR, "Failed to get local KPTI setting");
        return -1;
    }

    VLOG(LOG_ERR, "KPTI setting: %s", blEnable ? "enabled" : "disabled");
    VLOG(LOG_ERR, "Setting remote KPTI");
    // The hook fails with -1 only when the local setting cannot be read or the peer does not
    // confirm it; every skip above returns 0.
    if (UPDTSetRemoteKPTI(blEnable) == 0) {
        VLOG(LOG_ERR, "Failed to set remote KPTI");
        return -1;
    }
    VLOG(LOG_ERR, "Succeeded in synchronizing KPTI setting");
    return 0;
}
