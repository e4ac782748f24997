/*
 * Encodes bytes as padded Base64, with an optional CRLF after every 76 characters. Decodes
 * leniently: characters outside the alphabet are skipped, and decoding stops at the first '=' or
 * once the byte limit is reached.
 */
#include "security/Base64.h"

#include <array>

namespace halvex {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;
constexpr int kNotInAlphabet = -1;

// Maps each character to its 6-bit value; every other byte gives kNotInAlphabet.
constexpr std::array<int, 256> DecodeTable() {
    std::array<int, 256> table{};
    for (int& value : table) value = kNotInAlphabet;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kDecode = DecodeTable();

}  // namespace

std::string Base64Encode(const uint8_t* bytes, size_t count, bool lineBreaks) {
    std::string text;
    // Four characters per started group of 3 bytes, plus 2 for each full 57-byte line (57 bytes
    // make 76 characters).
    text.reserve((count + 2) / 3 * 4 + (lineBreaks ? count / 57 * 2 + 2 : 0));
    size_t lineUsed = 0;
    auto put = [&](char c) {
        text.push_back(c);
        // The break follows exactly 76 characters, so output that fills its last line ends in
        // CRLF.
        if (lineBreaks && ++lineUsed == kLineLength) {
            text += "\r\n";
            lineUsed = 0;
        }
    };
    for (size_t at = 0; at < count; at += 3) {
        const size_t left = count - at;
        // Missing trailing bytes count as zero; with one byte left, e.g., two characters and "=="
        // are written.
        const uint32_t group = uint32_t(bytes[at]) << 16 | (left > 1 ? uint32_t(bytes[at + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(bytes[at + 2]) : 0);
        put(kAlphabet[group >> 18 & 0x3F]);
        put(kAlphabet[group >> 12 & 0x3F]);
        put(left > 1 ? kAlphabet[group >> 6 & 0x3F] : '=');
        put(left > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return text;
}

std::vector<uint8_t> Base64Decode(std::string_view text, size_t& length) {
    std::vector<uint8_t> bytes;
    // On entry length is the most bytes to return; on exit it is the number returned.
    const size_t limit = length;
    uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        if (bytes.size() >= limit || c == '=') break;
        const int value = kDecode[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet) continue;
        // Only 24 bits are kept; four characters emit bytes at bit counts 12, 10 and 8, shifting
        // by 4, 2 and 0, and fewer than 8 leftover bits at the end are dropped.
        bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> bitCount));
        }
    }
    length = bytes.size();
    return bytes;
}

}  // namespace halvex
