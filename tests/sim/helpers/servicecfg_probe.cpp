// Drives the service configuration and service operations for the simulator
// tests, which run it inside a device where the configuration directories
// are the real ones. The arguments are a sequence of steps, a verb and its
// arguments each; every step prints lines on stdout, texts in brackets with
// non-printable bytes escaped ("\n", "\x01"), JSON compact:
//
//   path KIND NAME SIZE          "path rc=R err=0xCODE path=[P]"
//   validate PATH                "validate rc=R err=0xCODE"
//   get NAME KIND | merged NAME  "<verb> err=0xCODE json=J" (J "null" for none)
//   set NAME KIND JSON           "set rc=R err=0xCODE" (JSON "null": no object)
//   cfg_enum | service_enum      "<verb> rc=R err=0xCODE", then "item [..]" per list item
//   string NAME KEY SIZE         "string rc=R err=0xCODE value=[V]"
//   runkey NAME                  "runkey rc=R err=0xCODE state=S"
//   enabled NAME | package NAME  "<verb>=R"
//   info_get NAME BIT            "info_get rc=R err=0xCODE", then "item [..]" per item
//   info_set NAME BIT ITEM... -- "info_set rc=R err=0xCODE"; a lone "-" instead of
//                                the items passes no list
//   clear                        clears the error slot, prints "clear"
// Numbers take C notation (0x80). Exit status 0, or 2 for a bad step.
#include <json-c/json.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "probe_util.h"
#include "vlibc.h"

namespace {

unsigned Code() { return static_cast<unsigned>(VLIBCErrorCodeGet()); }
int Num(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 0)); }

const char* Json(json_object* obj) {
    return obj ? json_object_to_json_string_ext(
                     obj, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
               : "null";
}

void PrintItems(const SzList* list) {
    for (int i = 0; list && i < list->nCount; ++i)
        std::printf("item %s\n", Esc(VLIBCSzListGet(list, i)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    auto need = [&](int n) {
        if (i + n >= argc + 1) {
            std::fprintf(stderr, "step %s needs %d arguments\n", argv[i], n - 1);
            std::exit(2);
        }
    };
    while (i < argc) {
        const std::string verb = argv[i];
        if (verb == "path") {
            need(4);
            char buf[4096] = "";
            const int rc =
                VESKServiceCfgConfigPathGet(Num(argv[i + 1]), argv[i + 2], buf, Num(argv[i + 3]));
            std::printf("path rc=%d err=0x%04X path=%s\n", rc, Code(), Esc(buf).c_str());
            i += 4;
        } else if (verb == "validate") {
            need(2);
            const int rc = VESKServiceCfgValidate(argv[i + 1]);
            std::printf("validate rc=%d err=0x%04X\n", rc, Code());
            i += 2;
        } else if (verb == "get" || verb == "merged") {
            const bool merged = verb == "merged";
            need(merged ? 2 : 3);
            json_object* obj = merged ? VESKServiceCfgRootObjectMergedGet(argv[i + 1])
                                      : VESKServiceCfgRootObjectGet(argv[i + 1], Num(argv[i + 2]));
            std::printf("%s err=0x%04X json=%s\n", verb.c_str(), Code(), Json(obj));
            json_object_put(obj);
            i += merged ? 2 : 3;
        } else if (verb == "set") {
            need(4);
            json_object* obj = json_tokener_parse(argv[i + 3]);
            const int rc = VESKServiceCfgRootObjectSet(argv[i + 1], obj, Num(argv[i + 2]));
            std::printf("set rc=%d err=0x%04X\n", rc, Code());
            json_object_put(obj);
            i += 4;
        } else if (verb == "cfg_enum" || verb == "service_enum") {
            SzList* list = VLIBCSzListAlloc(512);
            const int rc = verb == "cfg_enum" ? VESKServiceCfgEnum(&list) : VESKServiceEnum(&list);
            std::printf("%s rc=%d err=0x%04X\n", verb.c_str(), rc, Code());
            PrintItems(list);
            VLIBCSzListFree(list);
            i += 1;
        } else if (verb == "string") {
            need(4);
            char buf[4096] = "";
            const int size = Num(argv[i + 3]);
            if (size < 0 || size > static_cast<int>(sizeof buf)) return 2;
            const int rc = VESKServiceCfgStringValueGet(argv[i + 1], argv[i + 2], buf, size);
            std::printf("string rc=%d err=0x%04X value=%s\n", rc, Code(), Esc(buf).c_str());
            i += 4;
        } else if (verb == "runkey") {
            need(2);
            int state = 0;
            const int rc = VESKServiceCfgRunkeyGet(argv[i + 1], &state);
            std::printf("runkey rc=%d err=0x%04X state=%d\n", rc, Code(), state);
            i += 2;
        } else if (verb == "enabled") {
            need(2);
            std::printf("enabled=%d\n", VESKServiceIsEnabled(argv[i + 1]));
            i += 2;
        } else if (verb == "package") {
            need(2);
            std::printf("package=%d\n", VESKServiceIsPackage(argv[i + 1]));
            i += 2;
        } else if (verb == "info_get") {
            need(3);
            SzList* list = VLIBCSzListAlloc(512);
            const int rc = VESKServiceCfgConfigInfoGet(argv[i + 1], Num(argv[i + 2]), &list);
            std::printf("info_get rc=%d err=0x%04X\n", rc, Code());
            PrintItems(list);
            VLIBCSzListFree(list);
            i += 3;
        } else if (verb == "info_set") {
            need(4);
            const char* service = argv[i + 1];
            const int bit = Num(argv[i + 2]);
            i += 3;
            SzList* list = nullptr;
            if (std::strcmp(argv[i], "-") == 0) {
                i += 1;
            } else {
                list = VLIBCSzListAlloc(512);
                for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
                    (void)VLIBCSzListAppend(&list, argv[i]);
                if (i >= argc) return 2;
                i += 1;
            }
            const int rc = VESKServiceCfgConfigInfoSet(service, bit, list);
            std::printf("info_set rc=%d err=0x%04X\n", rc, Code());
            VLIBCSzListFree(list);
        } else if (verb == "clear") {
            VLIBCErrorSet(VERR_NONE, nullptr, 0);
            std::printf("clear\n");
            i += 1;
        } else {
            std::fprintf(stderr, "unknown step %s\n", verb.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
