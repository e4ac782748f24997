#pragma once

#include <string>
#include <string_view>

namespace halvex {

// One string in the framework archive format (little-endian lengths): a byte when the
// length is below 255, else 0xFF and a 16-bit length below 0xFFFE, else 0xFFFF and a
// 32-bit length; then the single-byte text. Reading also takes the wide form (0xFF 0xFFFE,
// a length of its own, UTF-16LE text), turned into single-byte text.
std::string WriteArchiveString(std::string_view text);

// False when the bytes do not hold one whole string.
bool ReadArchiveString(std::string_view bytes, std::string& text);

}  // namespace halvex
