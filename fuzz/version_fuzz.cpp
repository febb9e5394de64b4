// Both VERSION readers (the installed system's, with its model identity, and
// the package's, with the extracted sizes) on files the input writes, and the
// version gate on what they read.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "updater_util.h"

namespace {

// True when a NUL lies within the first n bytes, so a fixed-size field can be read as a C string
// without running past its array.
bool Terminated(const char* s, size_t n) { return std::memchr(s, '\0', n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    const std::string root = fuzz::Path("root");
    const std::string pkg = fuzz::Path("pkg");
    // The directories are made once per process; each later run only rewrites the three files
    // inside them.
    static bool made = false;
    if (!made) {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/etc.defaults").c_str(), 0755);
        ::mkdir(pkg.c_str(), 0755);
        made = true;
    }
    // The input is split at NUL bytes in order: the system VERSION text, then the model file, then
    // all the rest as the package VERSION.
    fuzz::Write(root + "/etc.defaults/VERSION", in.Text('\0'));
    fuzz::Write(root + "/etc.defaults/veskinfo.conf", in.Text('\0'));
    fuzz::Write(pkg + "/VERSION", in.Rest());

    UPDTSysVersionInfo sys{};
    // Starting at -7, which matches no error code, makes the checks below fail when a failing
    // reader leaves the error slot untouched.
    int errSys = -7;
    const int rs = UPDTGetSysVersionInfo(root.c_str(), &sys, &errSys);
    FUZZ_CHECK(rs == 0 || rs == -1);
    if (rs == 0) {
        FUZZ_CHECK(sys.iBuildNumber != 0 && sys.iVersion > 99);
        FUZZ_CHECK(Terminated(sys.szUnique, sizeof sys.szUnique));
        FUZZ_CHECK(Terminated(sys.szProductVersion, sizeof sys.szProductVersion));
        FUZZ_CHECK(Terminated(sys.szOsName, sizeof sys.szOsName));
    } else {
        FUZZ_CHECK(errSys == UPDT_VERR_SYS_UNIQUE || errSys == UPDT_VERR_SYS_VERSION);
    }

    UPDTPatchVersionInfo patch{};
    int errPatch = -7;
    const int rp = UPDTGetPatchVersionInfo(pkg.c_str(), &patch, &errPatch);
    FUZZ_CHECK(rp == 0 || rp == -1);
    if (rp == 0) {
        FUZZ_CHECK(patch.iBuildNumber != 0 && patch.iVersion > 99);
        FUZZ_CHECK(Terminated(patch.szUnique, sizeof patch.szUnique));
    } else {
        FUZZ_CHECK(errPatch == UPDT_VERR_PATCH_VERSION || errPatch == UPDT_VERR_PATCH_UNIQUE);
    }

    if (rs == 0 && rp == 0) {
        UPDTVersionVerdict v{};
        // Bits 0 and 1 of the first input byte drive the two flag arguments, so every combination
        // reaches the gate.
        const int r = UPDTVersionGate(&sys, &patch, flags & 1, flags & 2, &v);
        FUZZ_CHECK(r == v.iResult && (r == 0 || r == -1));
        if (r == 0) {
            FUZZ_CHECK(v.iError == 0 && !v.szUserMessage);
            FUZZ_CHECK(Terminated(v.szUpdateLog, sizeof v.szUpdateLog));
        } else {
            FUZZ_CHECK(v.iError == UPDT_VERR_NOT_NEWER || v.iError == UPDT_VERR_MAJOR_TOO_OLD ||
                       v.iError == UPDT_VERR_SYS_TOO_OLD);
            // Only the too-old-system refusal must carry a user message; the other two refusals
            // must leave it null.
            FUZZ_CHECK((v.szUserMessage != nullptr) == (v.iError == UPDT_VERR_SYS_TOO_OLD));
        }
    }
    return 0;
}
