/*
 * Makes a path absolute against the working directory and normalises it lexically ("a/../b"
 * becomes "<cwd>/b", with no symlinks resolved), and keeps the input unchanged on error.
 */
#include "platform/FullPath.h"

#include <filesystem>
#include <system_error>

namespace halvex {

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace halvex
