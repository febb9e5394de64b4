/*
 * Implements ScratchDir and the whole-file helpers. The constructor makes a unique directory with
 * mkdtemp. If that fails, path_ stays empty, which ok() reports and the destructor checks. Removal
 * uses error_code overloads, so a failure is ignored instead of throwing from the destructor.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable std::string
    // buffer.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken its own rights away to provoke a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Names() const {
    std::vector<std::string> out;
    // The directory_iterator constructor throws if path_ cannot be opened, for example when ok()
    // is false.
    for (const auto& e : std::filesystem::directory_iterator(path_))
        out.push_back(e.path().filename().string());
    // Sorting gives a fixed order, because directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
