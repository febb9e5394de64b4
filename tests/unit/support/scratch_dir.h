// The unit tests' one scratch directory, and the one way they read and write
// whole files in it.
#pragma once

#include <string>
#include <vector>

// A private directory under the system's temporary directory, removed with
// its content when the object goes. ok() is false when it could not be made.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Names in the directory, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Makes or truncates the file and writes the bytes into it.
void WriteFile(const std::string& path, const std::string& bytes);
