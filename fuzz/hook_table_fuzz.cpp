// The hook runner's tables: the running system's build number read from a
// VERSION file the input writes, and walks over tables the input builds,
// checked against a model of the walk (which rows run, which failure stops
// a pre-update walk, what reaches the caller). The compiled-in tables are
// checked for their shape.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "hooks/updater_hook.h"

namespace {

int Ok() { return 0; }
int One() { return 1; }
int Minus() { return -1; }
int FortyTwo() { return 42; }
constexpr UpdaterHookAction kActions[] = {Ok, One, Minus, FortyTwo};
constexpr int kExit[] = {0, 1, 255, 42};

void TableShape(const UpdaterHookEntry* t) {
    int n = 0;
    for (; t->action; ++t) {
        FUZZ_CHECK(t->type == HOOK_TYPE_SOFT || t->type == HOOK_TYPE_HARD);
        FUZZ_CHECK(++n < 64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool shaped = false;
    if (!shaped) {
        TableShape(PreHookTable);
        TableShape(PostHookTable);
        shaped = true;
    }
    fuzz::Input in(data, size);
    const int mode = in.Byte() & 1 ? 1 : 2;
    const uint32_t build = in.U32() % 50000;
    std::vector<UpdaterHookEntry> table;
    const int rows = in.Byte() % 5;
    for (int i = 0; i < rows; ++i) {
        const uint8_t b = in.Byte();
        const uint32_t keys[] = {0, build, build + 1, build ? build - 1 : 0};
        table.push_back(
            {keys[b & 3], kActions[(b >> 2) & 3], (b & 0x10) ? HOOK_TYPE_HARD : HOOK_TYPE_SOFT});
    }
    table.push_back({0, nullptr, HOOK_TYPE_SOFT});

    int want = 0;
    for (const auto& row : table) {
        if (!row.action) break;
        if (row.buildnumber != 0 && row.buildnumber < build) continue;
        int code = 0;
        for (int a = 0; a < 4; ++a)
            if (kActions[a] == row.action) code = kExit[a];
        if (code != 0 && mode == 1 && row.type == HOOK_TYPE_HARD) {
            want = code;
            break;
        }
    }
    FUZZ_CHECK(UpdaterHookRunTable(mode, table.data(), build) == want);

    const std::string version = fuzz::Path("VERSION");
    fuzz::Write(version, in.Rest());
    (void)UpdaterHookBuildNumberGet(version.c_str());
    return 0;
}
