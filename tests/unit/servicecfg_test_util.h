// A private set of service configuration directories for the unit tests of
// the service configuration and service families, and helpers to read what
// the code under test logged and wrote.
#pragma once

#include <json-c/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "list/list.h"
#include "log_capture.h"
#include "servicecfg/servicecfg_internal.h"

namespace svctest {

// Definition, override and runtime directories under one scratch directory,
// removed with their content. Only the definition directory exists at first:
// the writers must make the others.
class ServiceDirs {
public:
    ServiceDirs() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-svc-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        def_ = root_ + "/veskservice.d";
        over_ = root_ + "/veskservice.override";
        run_ = root_ + "/run/veskservice/service";
        std::filesystem::create_directory(def_);
        dirs_ = {def_.c_str(), over_.c_str(), run_.c_str()};
    }
    ~ServiceDirs() {
        if (root_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ServiceDirs(const ServiceDirs&) = delete;
    ServiceDirs& operator=(const ServiceDirs&) = delete;

    bool ok() const { return !root_.empty(); }
    const servicecfg::Dirs& dirs() const { return dirs_; }
    const std::string& root() const { return root_; }
    const std::string& def() const { return def_; }
    const std::string& over() const { return over_; }
    const std::string& run() const { return run_; }

    // The file of a service of the given kind.
    std::string File(int kind, const std::string& service) const {
        const std::string& dir = kind == VSERVICE_CFG_DEFINITION ? def_
                                 : kind == VSERVICE_CFG_OVERRIDE ? over_
                                                                 : run_;
        return dir + "/" + service + ".cfg";
    }
    // Writes text as the service's file of the kind, making its directory.
    void Put(int kind, const std::string& service, const std::string& text) const {
        const std::string path = File(kind, service);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string root_, def_, over_, run_;
    servicecfg::Dirs dirs_{};
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The process's file-creation mask.
inline mode_t Umask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

inline bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a directory, sorted; empty when it does not exist.
inline std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Compact JSON text of an object, or "null".
inline std::string JsonText(json_object* obj) {
    return obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "null";
}

// Compact JSON text of a file's content as json-c reads it, or "unparsable".
inline std::string JsonFileText(const std::string& path) {
    json_object* obj = json_object_from_file(path.c_str());
    if (!obj) return "unparsable";
    std::string text = JsonText(obj);
    json_object_put(obj);
    return text;
}

// The error-priority lines logged since the last LogCaptureClear(), each as
// "<module> <message>": the source line is left out, as it moves with edits.
inline std::vector<std::string> LoggedErrors() {
    static const std::regex kPrefix(R"(^([a-z_0-9]+):\d+ )");
    std::vector<std::string> out;
    for (const CapturedLog& l : LogCaptureLines()) {
        if (l.priority != LOG_ERR) continue;
        out.push_back(
            std::regex_replace(l.text, kPrefix, "$1 ", std::regex_constants::format_first_only));
    }
    return out;
}

// The items of a list.
inline std::vector<std::string> Items(const SzList* list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->nCount; ++i) out.push_back(VLIBCSzListGet(list, i));
    return out;
}

// Owns a fresh string list.
struct ListOwner : SzListOwner {
    ListOwner() : SzListOwner(VLIBCSzListAlloc(512)) {}
};

// A definition that passes every rule.
inline constexpr char kMinimalDefinition[] =
    R"({"auto_start": "yes", "init_job_map": {"upstart": ["svc"]}})";

}  // namespace svctest
