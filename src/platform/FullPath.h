#pragma once

#include <string>

namespace halvex {

// A path as an operator must see it in a message: absolute (relative ones are taken from
// the working directory), or as given when that cannot be worked out. Any thread.
std::string FullPath(const std::string& path);

}  // namespace halvex
