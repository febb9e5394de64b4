// Listing mounted filesystems and volumes: FSInfoGetAll over a mount table of
// n entries with n asked paths, and the volume list over an n-row volume
// table beside a mount table of n unrelated entries. Items/s is per mount or
// per row. The tables are files of the benchmark's own in a scratch dir;
// "mounted" paths are directories there, so statfs reaches them.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fs/fs_internal.h"
#include "vlibc.h"
#include "volume/volume_internal.h"

namespace {

class Scratch {
public:
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Scratch& Dir() {
    static Scratch s;
    return s;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// n directories "m<i>" (made once) listed as ext4 mounts, a few with a blank
// in their name, between as many unrelated entries when padded.
std::string MountTable(int n, bool padded) {
    const std::string file = Dir().path() + "/mounts-" + std::to_string(n) + (padded ? "p" : "");
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string d = Dir().path() + "/m" + std::to_string(i);
        std::filesystem::create_directories(d);
        if (padded) text += "tmpfs /run/user/" + std::to_string(i) + " tmpfs rw,nosuid 0 0\n";
        text += "/dev/vg1/v" + std::to_string(i) + " " + d + " ext4 rw,relatime 0 0\n";
    }
    Write(file, text);
    return file;
}

enum Order { kInOrder = 0, kReversed = 1, kShuffled = 2 };

SzList* AskedPaths(int n, int order) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(Dir().path() + "/m" + std::to_string(i));
    if (order == kReversed) std::reverse(paths.begin(), paths.end());
    if (order == kShuffled) std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
    SzList* l = VLIBCSzListAlloc(0);
    for (const auto& p : paths) (void)VLIBCSzListAppend(&l, p.c_str());
    return l;
}

void BM_FSInfoGetAll(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string mounts = MountTable(n, true);
    SzList* paths = AskedPaths(n, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        FS_INFO** rgp = nullptr;
        const int found = fs::FSInfoGetAllFrom(mounts.c_str(), paths, &rgp);
        if (found != n) state.SkipWithError("not every path found");
        FSInfoFreeAll(rgp, n);
    }
    state.SetItemsProcessed(state.iterations() * n);
    VLIBCSzListFree(paths);
}
BENCHMARK(BM_FSInfoGetAll)
    ->ArgNames({"mounts", "order"})
    ->ArgsProduct({{100, 1000, 10000}, {kInOrder, kReversed, kShuffled}})
    ->Unit(benchmark::kMillisecond);

// The same answers asked one path at a time, one read of the mount table per
// path: what a list would cost that asks VESKFSInfoGet for every volume.
void BM_FSInfoGetOneByOne(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string mounts = MountTable(n, true);
    SzList* paths = AskedPaths(n, kInOrder);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            FS_INFO* info = nullptr;
            if (fs::FSInfoGetFrom(mounts.c_str(), paths->rgsz[i], &info) != 1) {
                state.SkipWithError("path not found");
            }
            VESKFSInfoFree(info);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    VLIBCSzListFree(paths);
}
BENCHMARK(BM_FSInfoGetOneByOne)
    ->ArgName("mounts")
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// n internal volumes in the table, last line first, beside a mount table of n
// unrelated mounts; the volumes themselves are not mounted on this machine.
void BM_VolumeList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string tab = Dir().path() + "/volumetab-" + std::to_string(n);
    std::string text;
    for (int i = n; i >= 1; --i) {
        text += "/dev/vg1/volume_" + std::to_string(i) + " /volume" + std::to_string(i) +
                " normal none loc-internal cnr-internal\n";
    }
    Write(tab, text);
    const std::string mounts = MountTable(n, false);
    const volume::ListEnv env{tab.c_str(), mounts.c_str(), 0};
    for (auto _ : state) {
        VolumeInfo* list =
            volume::VolumeMountVolAllEnumWith(env, 0, VOL_LOC_INTERNAL | VOL_LOC_EUNIT, 0);
        if (!list || list->nNumber != 1) state.SkipWithError("list not built");
        VESKVolumeInfoListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VolumeList)
    ->ArgName("rows")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The volume table alone.
void BM_VolumeTableEnum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string tab = Dir().path() + "/volumetab-only-" + std::to_string(n);
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += "/dev/vg1/volume_" + std::to_string(i) + " /volume" + std::to_string(i) +
                " normal none loc-internal cnr-internal\n";
    }
    Write(tab, text);
    for (auto _ : state) {
        VolumeTableRow* rows = nullptr;
        if (volume::VolumeTableEnumAt(tab.c_str(), &rows, nullptr) != 0)
            state.SkipWithError("enum");
        VESKVolumeTableFree(rows);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VolumeTableEnum)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
