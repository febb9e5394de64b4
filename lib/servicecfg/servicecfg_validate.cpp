/*
 * Checks a service configuration file on disk against a fixed table of key rules. The file must be
 * readable and parse as JSON; then each rule is tried in table order until one breaks. A rule
 * names a key, optionally inside a member object, the type its value must have, and whether it may
 * be missing. Returns 0 when every rule holds, else -1 with VERR_NO_ENTRY, VERR_SYSTEM or
 * VERR_FORMAT.
 */
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>

#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"
#include "vlog.h"

static constexpr const char kModule[] = "servicecfg_validate";

namespace {

// One definition rule: the key, the object that holds it (null: the root),
// the JSON type its value must have, and whether it may be absent.
struct Rule {
    const char* szKey;
    const char* szHold;
    json_type type;
    bool blOptional;
};

// Applied in this order; the first broken rule is the one reported.
constexpr Rule ServiceConfigRuleTable[] = {
    {"service_name", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_veskservice", nullptr, json_type_array, true},
    {"conflict_veskservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
};

// True when the rule holds for root; a broken rule is logged here.
bool RuleHolds(json_object* root, const Rule& rule) {
    json_object* holder = root;
    // An absent holder satisfies an optional rule but breaks a required one. So a file without
    // "required_resource" passes its three optional rules, while one without "init_job_map"
    // already fails at the root rule for init_job_map, before the upstart rule inside it.
    if (rule.szHold) {
        // A root that is not an object has no members: json-c answers no.
        if (!json_object_object_get_ex(root, rule.szHold, &holder)) {
            if (rule.blOptional) return true;
            VLOG(LOG_ERR, "required object [%s] is not exist", rule.szHold);
            return false;
        }
        // A holder that exists but is not an object breaks even an optional rule.
        if (!json_object_is_type(holder, json_type_object)) {
            VLOG(LOG_ERR, "[%s] is not a json type object", rule.szHold);
            return false;
        }
    }
    json_object* value = nullptr;
    if (!json_object_object_get_ex(holder, rule.szKey, &value)) {
        if (rule.blOptional) return true;
        VLOG(LOG_ERR, "required key [%s] not exist", rule.szKey);
        return false;
    }
    // Presence only excuses absence: an optional key that is present with the wrong type still
    // breaks the rule.
    if (!json_object_is_type(value, rule.type)) {
        VLOG(LOG_ERR, "[%s] json type is not correct", rule.szKey);
        return false;
    }
    // An empty array counts as broken even for an optional key: absent is allowed, present but
    // empty is not.
    if (rule.type == json_type_array && json_object_array_length(value) == 0) {
        VLOG(LOG_ERR, "[%s] json array is empty", rule.szKey);
        return false;
    }
    return true;
}

}  // namespace

int VESKServiceCfgValidate(const char* szPath) {
    if (!szPath) {
        VLOG(LOG_ERR, "Bad Parameters.");
        VSETERR(VERR_BAD_PARAM);
        return -1;
    }
    // access separates a missing file (VERR_NO_ENTRY) from other unreadable cases before any
    // parsing is tried.
    if (::access(szPath, R_OK) != 0) {
        VSETERR(errno == ENOENT ? VERR_NO_ENTRY : VERR_SYSTEM);
        return -1;
    }
    // The owner releases the parsed tree on every return below.
    const UniqueJson owner(json_object_from_file(szPath));
    json_object* const root = owner.get();
    // json_object_from_file gives null for text that does not parse, which is reported as a format
    // error, not a system one.
    if (!root) {
        VLOG(LOG_ERR, "[%s] is not a json format file.", szPath);
        VSETERR(VERR_FORMAT);
        return -1;
    }
    for (const Rule& rule : ServiceConfigRuleTable) {
        if (!RuleHolds(root, rule)) {
            VLOG(LOG_ERR, "[%s] CheckFromat failed", szPath);
            VSETERR(VERR_FORMAT);
            return -1;
        }
    }
    return 0;
}
