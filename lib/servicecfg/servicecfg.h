// Service configuration: the JSON files that describe a system service or a
// package service, how they are found, checked, merged, read and written.
//
// A service S has three files, one per configuration kind:
//   0 "/usr/vesk/etc/veskservice.d/S.cfg"        definition, must pass the check
//   1 "/usr/vesk/etc/veskservice.override/S.cfg" administrator's override
//   2 "/run/veskservice/service/S.cfg"           state added while the system runs
// Each holds one JSON object. The merged view is the definition, then every
// top-level member of the override, then every top-level member of the
// runtime file, each replacing the member of the same name as a whole.
//
// JSON objects handed out belong to the caller, who releases them with
// json_object_put().
#pragma once

struct SzList;
struct json_object;

// Configuration kinds.
enum : int {
    VSERVICE_CFG_DEFINITION = 0,
    VSERVICE_CFG_OVERRIDE = 1,
    VSERVICE_CFG_RUNTIME = 2,
};

// Entry bits of the list-valued configuration entries, each an array of
// strings written to one kind:
enum : int {
    VSERVICE_CFG_VOLUME = 0x001,                // "required_resource"/"volume", kind 1
    VSERVICE_CFG_SHARE = 0x002,                 // "required_resource"/"share", kind 1
    VSERVICE_CFG_UPSTART = 0x004,               // "init_job_map"/"upstart", kind 1
    VSERVICE_CFG_SYSV = 0x008,                  // "init_job_map"/"sysv", kind 1
    VSERVICE_CFG_REQUIRED_VESKSERVICE = 0x010,  // "required_veskservice", kind 1
    VSERVICE_CFG_CONFLICT_VESKSERVICE = 0x020,  // "conflict_veskservice", kind 1
    VSERVICE_CFG_FIREWALL_SECTION_MAP = 0x040,  // "firewall_section_map", kind 1
    VSERVICE_CFG_CUSTOM = 0x080,                // "custom", kind 2
    VSERVICE_CFG_REQUEST_SERVICE = 0x100,       // "request_service", kind 1
};

// Run states of VESKServiceCfgRunkeyGet.
enum : int {
    VSERVICE_RUN_ENABLED = 1,   // "auto_start" "yes"
    VSERVICE_RUN_DISABLED = 2,  // "auto_start" "no"
    VSERVICE_RUN_PAUSED = 3,    // "auto_start" "pause", or "yes" with "pause" "yes"
};

// Writes the path of the service's file of the given kind into buf (cb
// bytes, cut to fit). Returns 0, or -1 with VERR_BAD_PARAM: a null service
// or buffer, cb <= 0, a service name holding "/", an unknown kind.
[[nodiscard]] int VESKServiceCfgConfigPathGet(int kind, const char* szService, char* szPath,
                                              int cbPath);

// Checks a definition file against the definition rules (required keys and
// their JSON types, arrays not empty). Returns 0 when valid, or -1 with
// VERR_BAD_PARAM (null path), VERR_NO_ENTRY (no such file), VERR_SYSTEM (not
// readable) or VERR_FORMAT (not JSON, or a rule broken; the first broken
// rule is logged).
[[nodiscard]] int VESKServiceCfgValidate(const char* szPath);

// The object of the service's file of the given kind, or null. A definition
// must exist and pass VESKServiceCfgValidate. A missing override or runtime
// file, or one that is not JSON, gives an empty object; one that holds
// JSON other than an object is deleted and gives null (the next read then
// finds it missing).
json_object* VESKServiceCfgRootObjectGet(const char* szService, int kind);

// The merged view of the service, or null when its definition cannot be had.
json_object* VESKServiceCfgRootObjectMergedGet(const char* szService);

// Replaces the service's file of the given kind with obj, pretty-printed,
// mode 0644. The directory is made when missing (0755, owned by root); the
// file is written to "<path>.XXXXXX" and renamed over the target, and the
// directory synced after the rename (VLIBCFileReplaceAtomic), so a failure
// leaves the old file as it was and no temporary file behind; only a failed
// sync of the directory (VERR_WRITE) comes with the new file in place.
// Returns 0, or -1 with VERR_BAD_PARAM (null service or object, bad kind),
// the code of a failed directory creation, VERR_OPEN, VERR_WRITE (writing,
// syncing, the mode or the directory sync) or VERR_RENAME.
[[nodiscard]] int VESKServiceCfgRootObjectSet(const char* szService, json_object* obj, int kind);

// Appends the path of every valid definition file ("*.cfg" regular files of
// "/usr/vesk/etc/veskservice.d") to *pList. Invalid ones are moved into the
// directory's "error" folder, out of every later listing. Returns 0, or -1:
// VERR_BAD_PARAM (null list), an unreadable directory, a failed append.
[[nodiscard]] int VESKServiceCfgEnum(SzList** pList);

// Copies the merged string value of key into buf (cb bytes, cut to fit).
// Returns 1 found, 0 absent, -1 with VERR_BAD_PARAM (null argument, cb <= 0),
// VERR_FORMAT (the value is not a string) or the failure of the merged view.
[[nodiscard]] int VESKServiceCfgStringValueGet(const char* szService, const char* szKey,
                                               char* szValue, int cbValue);

// Run state (VSERVICE_RUN_*) of the merged "auto_start" and "pause", both
// read as at most 5 characters and compared ignoring ASCII case. Returns 0,
// or -1: VERR_BAD_PARAM, "auto_start" absent or not readable, VERR_FORMAT
// (an "auto_start" other than "yes", "no" or "pause").
[[nodiscard]] int VESKServiceCfgRunkeyGet(const char* szService, int* pRunKey);

// Appends the strings of the entry (merged view) that *pList does not hold
// yet. Returns 0, or -1 with VERR_BAD_PARAM (null service or list, a bit not
// in VSERVICE_CFG_*), VERR_FORMAT (a holding member that is not an object)
// or the failure of the merged view or of an append.
[[nodiscard]] int VESKServiceCfgConfigInfoGet(const char* szService, int bit, SzList** pList);

// Replaces the entry in the file of its kind: the key is removed and, when
// list holds items, set to an array of them in list order; every other member
// of the file is kept. Returns 0, or -1 with VERR_BAD_PARAM, VERR_FORMAT, the
// failure to read the file of that kind or of VESKServiceCfgRootObjectSet.
[[nodiscard]] int VESKServiceCfgConfigInfoSet(const char* szService, int bit, const SzList* list);

// Appends to *pList every string element of the array under key in obj that
// the list does not hold yet; other elements are ignored. Returns the list's
// count afterwards; 0 when the key is absent or not an array; -1 with
// VERR_BAD_PARAM (null argument) or the failure of an append.
[[nodiscard]] int VESKServiceCfgListGetFromArray(json_object* obj, const char* szKey,
                                                 SzList** pList);
