// Runs the firmware steps of the updater one at a time, for the simulator
// tests of the steps that no run mode reaches on its own yet (the factory
// refresh of a group update) and of what a run mode does not show (the error
// slot after a BIOS update). Each argument is one step and prints one line.
//
//   cd=DIR        change into DIR                     "cd <0|-1>"
//   hwversion     HwVersionGet, 32-byte buffer        "hwversion <rc> [<text>]"
//   factory       FactoryUpdate                       "factory <rc>"
//   refresh       FactoryBootRefresh                  "refresh <rc>"
//   bios          BiosUpdate and the error slot       "bios <rc> 0x<code>"
//   redboot       VESKRedBootUpdCheckAndApply(false)  "redboot <rc>"
//   redboot-g     VESKRedBootUpdCheckAndApply(true)   "redboot-g <rc>"
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bios.h"
#include "factory.h"
#include "redboot.h"
#include "vlibc.h"

namespace {

// The text with line feeds shown as "\n".
std::string Shown(const char* s) {
    std::string out = "[";
    for (; *s; ++s) out += (*s == '\n') ? std::string("\\n") : std::string(1, *s);
    return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step.rfind("cd=", 0) == 0) {
            std::printf("cd %d\n", ::chdir(step.c_str() + 3) == 0 ? 0 : -1);
        } else if (step == "hwversion") {
            char buf[kHwVersionSize];
            const int rc = HwVersionGet(buf, sizeof buf);
            if (rc == 0) {
                std::printf("hwversion 0 %s\n", Shown(buf).c_str());
            } else {
                std::printf("hwversion %d\n", rc);
            }
        } else if (step == "factory") {
            std::printf("factory %d\n", FactoryUpdate());
        } else if (step == "refresh") {
            std::printf("refresh %d\n", FactoryBootRefresh());
        } else if (step == "bios") {
            VLIBCErrorSet(VERR_NONE, nullptr, 0);
            const int rc = BiosUpdate();
            std::printf("bios %d 0x%04X\n", rc, static_cast<unsigned>(VLIBCErrorCodeGet()));
        } else if (step == "redboot" || step == "redboot-g") {
            std::printf("%s %d\n", step.c_str(), VESKRedBootUpdCheckAndApply(step == "redboot-g"));
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
