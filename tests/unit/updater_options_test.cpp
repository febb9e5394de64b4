/*
 * Tests two helpers. UPDTCopyCut copies a string into a fixed char field, cutting it to the
 * field's capacity minus one. UPDTPackageDirFromCommand takes the directory part of the program's
 * command path, or falls back to the volume's "upd@te" directory.
 */
#include <string>

#include <gtest/gtest.h>

#include "updater.h"

namespace {

TEST(UpdtCopyCut, CutsToTheFieldCapacity) {
    struct Case {
        const char* name;
        std::string src;
        std::string want;
    };
    const std::string forty(40, 'v');
    const std::string huge = "/" + std::string(4095, 'x');
    // The cases imply that szVolumePath holds 32 bytes: 31 characters plus the terminator. Longer
    // input of 40 or 4096 characters keeps its first 31.
    const Case kCases[] = {
        {"fits", "/volume2", "/volume2"},
        {"31 characters fit exactly", std::string(31, 'a'), std::string(31, 'a')},
        {"40 characters keep the first 31", forty, forty.substr(0, 31)},
        {"4096 characters keep the first 31", huge, huge.substr(0, 31)},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        UPDTRunSettings s{};
        UPDTCopyCut(s.szVolumePath, sizeof s.szVolumePath, c.src.c_str());
        EXPECT_EQ(std::string(s.szVolumePath), c.want);
    }
    char szLang[8];
    // A null source yields an empty string rather than leaving the field untouched.
    UPDTCopyCut(szLang, sizeof szLang, nullptr);
    EXPECT_EQ(std::string(szLang), "");
    // An 8-byte field keeps 7 characters: "chs-lon".
    UPDTCopyCut(szLang, sizeof szLang, "chs-longer");
    EXPECT_EQ(std::string(szLang), "chs-lon");
}

TEST(UpdtPackageDir, ProgramDirectoryOrTheVolumeDefault) {
    struct Case {
        const char* name;
        std::string command;
        const char* volume;
        std::string want;
    };
    const std::string longDir = "/" + std::string(300, 'd');
    // Everything before the last '/' is kept, and "/updater" gives "/". With no slash at all, or
    // an empty command, the result is the volume plus "/upd@te". Blanks and shell characters are
    // kept verbatim.
    const Case kCases[] = {
        {"absolute", "/volume1/upd@te/updater", "/volume1", "/volume1/upd@te"},
        {"relative", "./updater", "/volume1", "."},
        {"nested relative", "pkg/sub/updater", "/volume1", "pkg/sub"},
        {"bare name uses the volume", "updater", "/volume2", "/volume2/upd@te"},
        {"empty command", "", "/volume1", "/volume1/upd@te"},
        {"program in the root", "/updater", "/volume1", "/"},
        {"blanks and shell characters kept", "/volume1/a b;rm/updater", "/volume1",
         "/volume1/a b;rm"},
        {"word cut before its last slash", longDir + "/x/updater", "/volume1", "/"},
        {"cut inside a name", "/a/" + std::string(300, 'n'), "/volume1", "/a"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char szDir[256];
        UPDTPackageDirFromCommand(szDir, sizeof szDir, c.command.c_str(), c.volume);
        EXPECT_EQ(std::string(szDir), c.want);
    }
}

}  // namespace
