#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// The two small text transformations that stand between a secret phrase and its key.
// Pure functions, callable from any thread.

// The bytes of text with 2 added at every even position and 1 at every odd position
// (8-bit wrap-around); a byte that becomes 0 is replaced by 1. Same length as text.
std::vector<uint8_t> MixPhrase(std::string_view text);

// Assembles a phrase that the program keeps concealed: the characters of source whose
// mask byte at the same position is not 1, in order. Positions past the mask are kept.
std::string PhraseFromMask(std::string_view source, std::span<const uint8_t> mask);

}  // namespace halvex
