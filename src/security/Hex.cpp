/*
 * Converts between bytes and upper-case hex text; reading fails only on an odd length, never on an
 * unknown character.
 */
#include "security/Hex.h"

namespace halvex {

namespace {

uint8_t NibbleValue(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
    if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
    // Lower-case digits, spaces and any other character all fall through to 0.
    return 0;
}

}  // namespace

std::string BytesToHex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The string is sized to two characters per byte up front, so a count of 0 returns an empty
    // string.
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

uint8_t HexPairToByte(char high, char low) { return static_cast<uint8_t>(NibbleValue(high) * 16 + NibbleValue(low)); }

bool TranslateHexStringToByteArray(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // bytes is cleared before the length check, so an odd length leaves it empty; empty text
    // succeeds with no bytes.
    if (text.size() % 2 != 0) return false;
    bytes.resize(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = HexPairToByte(text[2 * i], text[2 * i + 1]);
    return true;
}

}  // namespace halvex
