#include "base/ArchiveString.h"

#include <cstdint>

namespace halvex {

namespace {

constexpr uint32_t kByteLimit = 0xFF;
constexpr uint32_t kWordLimit = 0xFFFE;
constexpr uint16_t kWideMarker = 0xFFFE;
constexpr uint16_t kLongMarker = 0xFFFF;

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads a little-endian integer at `at`, advancing it; false when the bytes end first.
bool TakeLittleEndian(std::string_view bytes, size_t& at, int size, uint32_t& value) {
    if (bytes.size() - at < static_cast<size_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    at += static_cast<size_t>(size);
    return true;
}

// The length field after any wide marker: byte, 0xFF + word, or 0xFF 0xFFFF + dword.
// Sets wide when it meets the 0xFFFE marker (which carries a length field of its own).
bool TakeLength(std::string_view bytes, size_t& at, uint32_t& length, bool& wide) {
    uint32_t value = 0;
    if (!TakeLittleEndian(bytes, at, 1, value)) return false;
    if (value < kByteLimit) {
        length = value;
        return true;
    }
    if (!TakeLittleEndian(bytes, at, 2, value)) return false;
    if (value == kWideMarker) {
        if (wide) return false;  // one marker at most
        wide = true;
        return TakeLength(bytes, at, length, wide);
    }
    if (value != kLongMarker) {
        length = value;
        return true;
    }
    return TakeLittleEndian(bytes, at, 4, length);
}

}  // namespace

std::string WriteArchiveString(std::string_view text) {
    std::string out;
    const auto length = static_cast<uint32_t>(text.size());
    if (length < kByteLimit) {
        PutLittleEndian(out, length, 1);
    } else if (length < kWordLimit) {
        PutLittleEndian(out, kByteLimit, 1);
        PutLittleEndian(out, length, 2);
    } else {
        PutLittleEndian(out, kByteLimit, 1);
        PutLittleEndian(out, kLongMarker, 2);
        PutLittleEndian(out, length, 4);
    }
    out.append(text);
    return out;
}

bool ReadArchiveString(std::string_view bytes, std::string& text) {
    size_t at = 0;
    uint32_t length = 0;
    bool wide = false;
    if (!TakeLength(bytes, at, length, wide)) return false;
    const size_t charSize = wide ? 2 : 1;
    if ((bytes.size() - at) / charSize < length) return false;

    text.clear();
    text.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        if (!wide) {
            text += bytes[at + i];
            continue;
        }
        uint32_t unit = 0;
        TakeLittleEndian(bytes, at, 2, unit);
        text += unit < 0x100 ? static_cast<char>(unit) : '?';
    }
    return true;
}

}  // namespace halvex
