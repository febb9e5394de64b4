// The value lookup matches keys in place. The reader it replaced, which
// copied every line and cut the copy up with strtok_r, is kept here as the
// oracle: both must give the same answer, value bytes and error for any file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_util.h"
#include "lib/file/file_internal.h"
#include "vlibc.h"

namespace {

// The former key test: strtok_r on a copy, trim into a malloc'd scratch.
int OracleLineKeyMatch(char* line, const char* key) {
    if (FileIsCommentLine(line)) return 0;
    char* save = nullptr;
    char* tok = ::strtok_r(line, "=", &save);
    if (!tok) return 0;
    char* scratch = static_cast<char*>(std::malloc(std::strlen(tok) + 1));
    if (!scratch) return 0;
    int match = 0;
    if (VLIBCStrTrimSpace(tok, scratch) >= 0) match = std::strcmp(scratch, key) == 0;
    std::free(scratch);
    return match;
}

// The former VLIBCFileGetKeyValue, less its parameter checks.
int OracleGetKeyValue(const char* path, const char* key, char* buf, int cb, int flags,
                      uint32_t* err) {
    FILE* fp = std::fopen(path, "re");
    if (!fp) return -100;
    LineBuf line;
    LineBuf copy;
    int n = 0;
    ssize_t len;
    while ((len = line.Read(fp)) >= 0) {
        if (!copy.Assign(line.p, static_cast<size_t>(len))) std::abort();
        if (!OracleLineKeyMatch(copy.p, key)) continue;
        char* text = line.p + std::strspn(line.p, "=");
        char* eq = std::strchr(text, '=');
        if (!eq) {
            n = 0;
        } else {
            char* value = eq + 1;
            value[std::strcspn(value, "\n")] = '\0';
            const int vlen = VLIBCStrTrimSpace(value, nullptr);
            n = vlen < 0 ? 0 : vlen + 1;
            if (n > 0 && buf && n <= cb) std::memcpy(buf, value, static_cast<size_t>(n));
        }
        if (!(flags & VFILE_LAST_MATCH)) break;
    }
    std::fclose(fp);
    if (n > cb && buf) {
        *err = VERR_VALUE_TOO_LONG;
        return -1;
    }
    if (n == 0) {
        *err = VERR_KEY_NOT_FOUND;
        return 0;
    }
    return n;
}

// The key test alone, on the lines of the grammar and their neighbours.
TEST(FileKeyValueInPlace, KeyTestAgreesWithTheOracle) {
    const char* const kLines[] = {
        "k=v\n",      " \tk \t= v\r\n",
        "k\n",        "k",
        "\"k\"=v",    "==k=v",
        "#k=v",       ";k=v",
        "  #k=v",     "K=v",
        "kk=v",       "===\n",
        "===",        "",
        "a=k",        "\"k=v",
        "\"\"=v",     "\" k \"=v",
        "= k =",      "k\r",
        "\"k\"\n",    "\"\"\"k\"\"\"=v",
        " = ",        "\n",
        "\t\n",       "k x=v",
        "k =v=w",     " \" k \" =",
        "k=v=w",      "\" k\"",
        "\"k\" \"=v",
    };
    const char* const kKeys[] = {"k",   "#k",  "",  "\"k\"", " k", "k ",
                                 "k\n", "\"k", "K", "k=v",   "=k"};
    for (const char* line : kLines) {
        for (const char* key : kKeys) {
            SCOPED_TRACE(std::string("line [") + line + "] key [" + key + "]");
            std::string copy = line;
            EXPECT_EQ(FileLineKeyIs(line, FileKey(key)), OracleLineKeyMatch(copy.data(), key) == 1);
        }
    }
}

// Random files over the grammar's own characters (and a NUL), every key
// shape, both flags and buffer sizes around the value lengths.
TEST(FileKeyValueInPlace, RandomFilesGiveTheOraclesAnswer) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "random.conf";
    std::mt19937 rng(20240613);
    const std::string kAlphabet("kKv=  \t\r\"#;x\n\n");
    const std::string kPieces[] = {
        "k",  "k=", "=",   "\"k\"", " k ", "kk", "#", ";", "\n", "v", std::string(1, '\0'),
        "\"", "  ", "\r\n"};
    const char* const kKeys[] = {"k", "kk", "", "#k", "\"k\"", "k k", "v", "k ", " k", "k=v"};
    const int kFlags[] = {0, VFILE_LAST_MATCH};
    const int kSizes[] = {0, 1, 2, 3, 5, 64};

    int found = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int pieces = static_cast<int>(rng() % 40);
        for (int i = 0; i < pieces; ++i) {
            if (rng() % 2)
                text += kAlphabet[rng() % kAlphabet.size()];
            else
                text += kPieces[rng() % std::size(kPieces)];
        }
        WriteFile(path, text);
        for (const char* key : kKeys) {
            for (int flags : kFlags) {
                for (int cb : kSizes) {
                    SCOPED_TRACE(::testing::Message() << "round " << round << " key [" << key
                                                      << "] flags " << flags << " cb " << cb);
                    char want[64], got[64];
                    std::memset(want, '@', sizeof want);
                    std::memset(got, '@', sizeof got);
                    char* wantBuf = cb == 0 ? nullptr : want;
                    char* gotBuf = cb == 0 ? nullptr : got;
                    uint32_t wantErr = VERR_NONE;
                    const int w =
                        OracleGetKeyValue(path.c_str(), key, wantBuf, cb, flags, &wantErr);
                    VLIBCErrorSet(VERR_NONE, nullptr, 0);
                    const int g = VLIBCFileGetKeyValue(path.c_str(), key, gotBuf, cb, flags);
                    ASSERT_EQ(g, w);
                    EXPECT_EQ(VLIBCErrorCodeGet(), wantErr);
                    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0);
                    if (w > 0) ++found;
                }
            }
        }
    }
    // The random files must reach the value paths, not only "not found".
    EXPECT_GT(found, 300);
}

}  // namespace
