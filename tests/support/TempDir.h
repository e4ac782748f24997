#pragma once

#include <filesystem>
#include <string>

namespace halvex::test {

// A fresh directory under the system temp folder, removed with everything in it when
// the object goes. One per test; never shared.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Makes a fresh temporary directory the working directory for the object's life, for
// code that uses the server's relative paths (MOVAREL_LOGS, LanesInfo.dat, ...).
class ScopedWorkingDir {
public:
    ScopedWorkingDir();
    ~ScopedWorkingDir();
    const std::filesystem::path& Path() const { return dir_.Path(); }

private:
    ScopedTempDir dir_;
    std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace halvex::test
