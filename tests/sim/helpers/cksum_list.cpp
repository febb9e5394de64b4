// Writes the checksum list of a directory, with the sample fields the
// device's check expects, for building update packages and test fixtures.
//
//   cksum_list [--trailer] [--cksum PROG] DIR [NAME...]
//
// Lists the NAMEs (paths relative to DIR), or without them every entry of
// DIR that is not a directory, in name order, leaving out "checksum.vesk".
// Regular files get the line of "PROG NAME" run in DIR (default
// "/usr/bin/cksum": GNU cksum prints the CRC and size the device's
// "cksum -o 3" prints); links get "0 <length>", FIFOs and devices "0 0".
// --trailer ends the list with "# Veskcksum" and the three totals.
// Replaces DIR/checksum.vesk. Exit status 0, or 1 with a message on stderr.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vlibc.h"

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "cksum_list: %s\n", what.c_str());
    return 1;
}

// "CRC SIZE NAME" of name, without the newline; empty on failure.
std::string CksumLine(const std::string& prog, const std::string& dir, const std::string& name,
                      const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "0 " + std::to_string(st.st_size) + " " + name;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "0 0 " + name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return "";
    FILE* pipe = VLIBCProcPopen(prog.c_str(), "re", name.c_str(), nullptr);
    std::string last;
    if (pipe) {
        char buf[1024];
        while (VLIBCProcFgets(buf, sizeof buf, pipe)) last = buf;
        if (VLIBCProcPclose(pipe) != 0) last.clear();
    }
    if (chdir(cwd) != 0) return "";
    if (last.empty() || last.back() != '\n') return "";
    last.pop_back();
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    bool trailer = false;
    std::string prog = "/usr/bin/cksum";
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--trailer") == 0) {
            trailer = true;
        } else if (std::strcmp(argv[i], "--cksum") == 0 && i + 1 < argc) {
            prog = argv[++i];
        } else {
            return Fail(std::string("unknown option ") + argv[i]);
        }
    }
    if (i >= argc) return Fail("usage: cksum_list [--trailer] [--cksum PROG] DIR [NAME...]");
    const std::string dir = argv[i++];

    std::vector<std::string> names(argv + i, argv + argc);
    if (names.empty()) {
        DIR* d = opendir(dir.c_str());
        if (!d) return Fail("cannot read " + dir);
        while (struct dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            struct stat st {};
            if (n == "." || n == ".." || n == kCksumListName) continue;
            if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
    }

    std::string list;
    long sizes = 0, positions = 0, sums = 0;
    for (const auto& n : names) {
        const std::string path = dir + "/" + n;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return Fail("cannot examine " + path);
        const std::string line = CksumLine(prog, dir, n, st);
        if (line.empty()) return Fail("no checksum for " + path);
        long pos = -1, sum = 0, size = 0;
        if (const int rc = CksumSample(path.c_str(), &pos, &sum, &size); rc != 0)
            return Fail("no sample of " + path + ": " + std::to_string(rc));
        list += line + " " + std::to_string(size + pos) + " " + std::to_string(sum) + "\n";
        sizes += size;
        positions += size + pos;
        sums += sum;
    }
    if (trailer)
        list += "# Veskcksum " + std::to_string(sizes) + " " + std::to_string(positions) + " " +
                std::to_string(sums) + "\n";

    const std::string out = dir + "/" + kCksumListName;
    FILE* f = std::fopen(out.c_str(), "we");
    if (!f) return Fail("cannot write " + out);
    const bool ok = std::fwrite(list.data(), 1, list.size(), f) == list.size();
    if (std::fclose(f) != 0 || !ok) return Fail("cannot write " + out);
    return 0;
}
