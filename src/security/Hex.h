#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Hexadecimal text as the wire and the key blobs use it: two upper-case digits per byte,
// high nibble first. Reading is deliberately strict about the alphabet and lenient about
// everything else: any character other than 0-9 and A-F counts as 0, so lower-case text
// decodes to wrong bytes instead of failing (the lanes never send it). Pure functions,
// callable from any thread.

// Two upper-case digits per byte, no separators: {0x00, 0xAB, 0x7F} gives "00AB7F".
std::string BytesToHex(const uint8_t* bytes, size_t count);
std::string BytesToHex(const std::vector<uint8_t>& bytes);

// high * 16 + low, where '0'..'9' are 0..9, 'A'..'F' are 10..15 and anything else is 0.
uint8_t HexPairToByte(char high, char low);

// Replaces bytes with one byte per pair of text. An odd length fails and leaves bytes empty.
bool TranslateHexStringToByteArray(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace halvex
