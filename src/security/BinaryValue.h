#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

// The binary value of the foundation library's variant values: a byte string that
// travels as Base64 text. Failures raise mvException with the library's texts. A value
// type; one thread at a time per object.
class mvCBinaryValue {
public:
    mvCBinaryValue() = default;
    mvCBinaryValue(const mvCBinaryValue& other);
    mvCBinaryValue& operator=(const mvCBinaryValue& other);
    mvCBinaryValue(mvCBinaryValue&&) noexcept = default;
    mvCBinaryValue& operator=(mvCBinaryValue&&) noexcept = default;

    // Replaces the bytes by the decoding of Base64 text.
    void FromBase64(const std::string& text);
    // Replaces the bytes by a copy of count bytes, or takes over a buffer.
    void SetBytes(const uint8_t* bytes, size_t count);
    void Adopt(std::vector<uint8_t>&& bytes);
    // The bytes as Base64 text without line breaks.
    std::string ToBase64() const;

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace halvex
