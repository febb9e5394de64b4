// Service configuration: validation of a definition file, and the merged
// view of definition, override and runtime files, checked against a model
// of the merge: every top-level member of a later layer replaces the
// earlier one's.
#include <sys/stat.h>

#include <json-c/json.h>

#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "list/list.h"
#include "servicecfg/servicecfg.h"
#include "servicecfg/servicecfg_internal.h"

namespace {

using servicecfg::JsonPtr;

std::string Plain(json_object* o) {
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
}

// The layer as the merge takes it: an object, or nothing.
json_object* Layer(const std::string& path) {
    json_object* o = json_object_from_file(path.c_str());
    if (o && !json_object_is_type(o, json_type_object)) {
        json_object_put(o);
        return nullptr;
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    static std::string def, ovr, run;
    if (def.empty()) {
        def = fuzz::Path("def");
        ovr = fuzz::Path("ovr");
        run = fuzz::Path("run");
        for (const std::string* d : {&def, &ovr, &run}) ::mkdir(d->c_str(), 0755);
    }
    const servicecfg::Dirs dirs{def.c_str(), ovr.c_str(), run.c_str()};
    const std::string files[] = {def + "/svc.cfg", ovr + "/svc.cfg", run + "/svc.cfg"};
    for (int i = 0; i < 3; ++i) {
        const std::string text = i == 2 ? in.Rest() : in.Text('\0');
        if (mode & (1 << i))
            std::remove(files[i].c_str());
        else
            fuzz::Write(files[i], text);
    }

    const int valid = VESKServiceCfgValidate(files[0].c_str());
    FUZZ_CHECK(valid == 0 || valid == -1);

    // Read the layers before the merge: it removes a layer that is not an object.
    JsonPtr layers[] = {JsonPtr(Layer(files[0])), JsonPtr(Layer(files[1])),
                        JsonPtr(Layer(files[2]))};
    JsonPtr merged(servicecfg::RootObjectMergedGetWith(dirs, "svc"));
    if (!merged) {
        FUZZ_CHECK(!layers[0] || valid != 0);
        return 0;
    }
    FUZZ_CHECK(layers[0] && valid == 0);
    FUZZ_CHECK(json_object_is_type(merged.get(), json_type_object));
    json_object_object_foreach(merged.get(), key, val) {
        json_object* want = nullptr;
        for (int i = 2; i >= 0 && !want; --i)
            if (layers[i]) (void)json_object_object_get_ex(layers[i].get(), key, &want);
        FUZZ_CHECK(want);
        FUZZ_CHECK(Plain(val) == Plain(want));
    }
    for (const auto& layer : layers) {
        if (!layer) continue;
        json_object_object_foreach(layer.get(), key, val) {
            (void)val;
            FUZZ_CHECK(json_object_object_get_ex(merged.get(), key, nullptr));
        }
    }

    int runKey = 0;
    (void)servicecfg::RunkeyGetWith(dirs, "svc", &runKey);
    char value[64];
    (void)servicecfg::StringValueGetWith(dirs, "svc", "auto_start", value, sizeof value);
    SzList* list = VLIBCSzListAlloc(0);
    FUZZ_CHECK(list);
    (void)servicecfg::ConfigInfoGetWith(dirs, "svc", 1 << (mode >> 4) % 9, &list);
    VLIBCSzListFree(list);
    return 0;
}
