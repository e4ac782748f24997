#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// The foundation library's Base64 coder (RFC 4648 alphabet, "=" padding). Pure
// functions, any thread.

// Four characters per three bytes; with lineBreaks, CR LF after every 76 characters.
std::string Base64Encode(const uint8_t* bytes, size_t count, bool lineBreaks);

// Decodes text, skipping characters outside the alphabet and stopping at the first "="
// or once length bytes are produced; length becomes the number of bytes produced. A
// final partial group gives its whole bytes.
std::vector<uint8_t> Base64Decode(std::string_view text, size_t& length);

}  // namespace halvex
