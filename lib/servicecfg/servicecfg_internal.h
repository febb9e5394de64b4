// Inside the service configuration modules: the directories of the three
// configuration kinds as a parameter, so that the tests can hand in
// directories of their own, the entry table, and the file writer.
#pragma once

#include <json-c/json.h>

#include <memory>

#include "raii.h"
#include "servicecfg/servicecfg.h"

struct SzList;

namespace servicecfg {

// Where the files of each kind live; a service's file is "<dir>/<name>.cfg".
struct Dirs {
    const char* szDefinition;  // kind 0
    const char* szOverride;    // kind 1
    const char* szRuntime;     // kind 2
};

inline constexpr Dirs kDirsDefault{"/usr/vesk/etc/veskservice.d",
                                   "/usr/vesk/etc/veskservice.override",
                                   "/run/veskservice/service"};

// Paths of the definition listing are cut to this many characters.
inline constexpr int kEnumPathMax = 255;
// Invalid definitions are moved into this folder of the definition directory.
inline constexpr char kErrorDir[] = "error";

// One list-valued configuration entry (ServiceConfigInfoTable).
struct InfoRow {
    int bit;  // VSERVICE_CFG_*
    const char* szKey;
    const char* szHold;  // holding object; null: the root
    int kind;            // the kind the entry is written to
};

inline constexpr InfoRow ServiceConfigInfoTable[] = {
    {VSERVICE_CFG_VOLUME, "volume", "required_resource", VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_SHARE, "share", "required_resource", VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_CUSTOM, "custom", nullptr, VSERVICE_CFG_RUNTIME},
    {VSERVICE_CFG_UPSTART, "upstart", "init_job_map", VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_SYSV, "sysv", "init_job_map", VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_REQUIRED_VESKSERVICE, "required_veskservice", nullptr, VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_CONFLICT_VESKSERVICE, "conflict_veskservice", nullptr, VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_FIREWALL_SECTION_MAP, "firewall_section_map", nullptr, VSERVICE_CFG_OVERRIDE},
    {VSERVICE_CFG_REQUEST_SERVICE, "request_service", nullptr, VSERVICE_CFG_OVERRIDE},
};

// The row of an entry bit, or null when the bit is not an entry.
inline const InfoRow* InfoRowFind(int bit) {
    for (const InfoRow& row : ServiceConfigInfoTable)
        if (row.bit == bit) return &row;
    return nullptr;
}

// Owns a JSON object: one reference, dropped at scope exit.
using JsonPtr = UniqueJson;

// The public operations over the given directories.
int ConfigPathGetWith(const Dirs& dirs, int kind, const char* szService, char* szPath, int cbPath);
json_object* RootObjectGetWith(const Dirs& dirs, const char* szService, int kind);
json_object* RootObjectMergedGetWith(const Dirs& dirs, const char* szService);
int RootObjectSetWith(const Dirs& dirs, const char* szService, json_object* obj, int kind);
int CfgEnumWith(const Dirs& dirs, SzList** pList);
int StringValueGetWith(const Dirs& dirs, const char* szService, const char* szKey, char* szValue,
                       int cbValue);
int RunkeyGetWith(const Dirs& dirs, const char* szService, int* pRunKey);
int ConfigInfoGetWith(const Dirs& dirs, const char* szService, int bit, SzList** pList);
int ConfigInfoSetWith(const Dirs& dirs, const char* szService, int bit, const SzList* list);

// Writes obj pretty-printed to path through "<path>.XXXXXX" and a rename,
// making the directory first; the file ends up with mode 0644. 0 or -1.
int ServiceCfgFileWrite(const char* szPath, json_object* obj);

}  // namespace servicecfg

// The argument failure of the service operations: the failed condition is
// logged in the library's fixed form and VERR_BAD_PARAM recorded.
#define VSERVICE_ARG_FAIL(cond)                                   \
    do {                                                          \
        VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", (cond), 0); \
        VSETERR(VERR_BAD_PARAM);                                  \
    } while (0)
