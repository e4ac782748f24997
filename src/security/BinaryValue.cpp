/*
 * Implements the binary value's copying, Base64 conversion and byte setting, each wrapped so that
 * any standard exception inside, such as bad_alloc from a vector copy, leaves as mvException with
 * that operation's library text. The new bytes are built first and assigned only on success, so a
 * failed call leaves the old bytes as they were. Adopt alone runs unguarded, since moving a vector
 * throws nothing.
 */
#include "security/BinaryValue.h"

#include <exception>
#include <stdexcept>

#include "base/Exception.h"
#include "security/Base64.h"

namespace halvex {

namespace {

// The library's texts; the decoding one says "Encode", as the library always has.
constexpr const char* kDecodeFromTextFailed = "Failed to Base64 Encode";
constexpr const char* kTakeBytesFailed = "Failed to Base64 Decode";
constexpr const char* kEncodeFailed = "Failed to Base64 Encode";
constexpr const char* kAssignFailed = "Failure during Base64 assignment.";

// Runs an operation and raises the library's text for any failure inside it.
template <typename Operation>
auto Guarded(const char* text, Operation operation) {
    try {
        return operation();
    } catch (const std::exception&) {
        throw mvException(text);
    }
}

}  // namespace

mvCBinaryValue::mvCBinaryValue(const mvCBinaryValue& other)
    : bytes_(Guarded(kAssignFailed, [&] { return other.bytes_; })) {}

mvCBinaryValue& mvCBinaryValue::operator=(const mvCBinaryValue& other) {
    if (this != &other) bytes_ = Guarded(kAssignFailed, [&] { return other.bytes_; });
    return *this;
}

void mvCBinaryValue::FromBase64(const std::string& text) {
    bytes_ = Guarded(kDecodeFromTextFailed, [&] {
        size_t length = text.size();  // never more bytes than characters
        return Base64Decode(text, length);
    });
}

void mvCBinaryValue::SetBytes(const uint8_t* bytes, size_t count) {
    bytes_ = Guarded(kTakeBytesFailed, [&] {
        std::vector<uint8_t> copy;
        // A null pointer with a nonzero count and a count no vector could hold are both refused;
        // the length_error becomes the decode text. A null pointer with count 0 gives empty bytes.
        if (count > copy.max_size() || (bytes == nullptr && count != 0)) throw std::length_error("no such bytes");
        copy.assign(bytes, bytes + count);
        return copy;
    });
}

void mvCBinaryValue::Adopt(std::vector<uint8_t>&& bytes) { bytes_ = std::move(bytes); }

std::string mvCBinaryValue::ToBase64() const {
    // Encoded without line breaks; empty bytes give empty text.
    return Guarded(kEncodeFailed, [&] { return Base64Encode(bytes_.data(), bytes_.size(), false); });
}

}  // namespace halvex
