/*
 * Creates and removes per-test temporary directories, switches the process working directory for
 * one scope, and reads or writes whole files as raw bytes.
 */
#include "support/TempDir.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex::test {

ScopedTempDir::ScopedTempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
    // created path.
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ignored;
    // Owner read, write and execute rights are added first so remove_all can also empty
    // subdirectories a test made read-only. Errors are swallowed because a destructor must not
    // throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before previous_, so the directory exists when the body enters it. previous_ is
// captured first, which is where the destructor returns.
ScopedWorkingDir::ScopedWorkingDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

}  // namespace halvex::test
