// Small pieces the probe programs share.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// s between "[" and "]", with line ends, backslashes and unprintable bytes
// escaped, so that a test sees every byte.
inline std::string Esc(const char* s) {
    std::string out = "[";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\\') {
            out += "\\\\";
        } else if (std::isprint(*p)) {
            out += static_cast<char>(*p);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", *p);
            out += hex;
        }
    }
    return out + "]";
}

// The names in dir, sorted and joined by ","; "-" when empty, "error" when it
// cannot be read.
inline std::string Ls(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return "error";
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out.empty() ? "-" : out;
}

// "<device> <type>" of what is mounted on dir, or "none".
inline std::string Mounted(const std::string& dir) {
    std::ifstream in("/proc/mounts");
    std::string dev, mp, type, rest;
    std::string found = "none";
    while (in >> dev >> mp >> type && std::getline(in, rest))
        if (mp == dir) found = dev + " " + type;
    return found;
}
