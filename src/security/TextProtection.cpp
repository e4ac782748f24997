#include "security/TextProtection.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/Exception.h"
#include "security/Blowfish.h"

namespace halvex {

namespace {

constexpr const char* kEmptySource = "Encryption source cannot be empty.";
constexpr const char* kEmptyKey = "Encryption key cannot be empty.";
constexpr const char* kInvalidInput = "Encrypted input invalid.";
constexpr size_t kChunk = 64;
constexpr size_t kBlock = 8;

// The protected texts only ever live in this process's memory, so their key is a fixed
// number of ours, kept as a number and turned into its decimal text when used.
constexpr uint32_t kProtectedTextNumber = 3141592653u;

uint32_t BigEndianWord(const std::string& bytes, size_t at) {
    uint32_t word = 0;
    for (size_t i = at; i < at + 4; ++i)
        word = word << 8 | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);  // short keys: zero
    return word;
}

const uint8_t* BytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// BlowfishCrypt under the protected-text key, with every failure turned into empty text.
std::string CryptOrEmpty(const std::string& source, bool encrypt) {
    try {
        std::string result;
        BlowfishCrypt(source, result, std::to_string(kProtectedTextNumber), encrypt);
        return result;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void BlowfishCrypt(const std::string& source, std::string& result, const std::string& key, bool encrypt) {
    result.clear();
    if (source.empty()) throw mvException(kEmptySource);
    if (key.empty()) throw mvException(kEmptyKey);
    const std::string reversed(key.rbegin(), key.rend());
    CBlowfish cipher(BytesOf(key), key.size(), BigEndianWord(reversed, 0), BigEndianWord(reversed, 4));

    std::vector<uint8_t> chunk;
    for (size_t at = 0; at < source.size(); at += kChunk) {
        const size_t length = std::min(kChunk, source.size() - at);
        const bool last = at + length == source.size();
        chunk.assign(source.begin() + static_cast<long>(at), source.begin() + static_cast<long>(at + length));
        if (encrypt) {
            if (last) {
                const size_t pad = kBlock - source.size() % kBlock;
                chunk.insert(chunk.end(), pad, static_cast<uint8_t>(pad));
            }
            cipher.EncryptBuffer(chunk.data(), chunk.data(), chunk.size(), CBlowfish::kModeCbc);
            result.append(chunk.begin(), chunk.end());
            continue;
        }
        chunk.resize(kChunk, 0);  // a short final chunk is decrypted as a zero-filled whole
        cipher.DecryptBuffer(chunk.data(), chunk.data(), kChunk, CBlowfish::kModeCbc);
        size_t keep = length;
        if (last) {
            const size_t pad = chunk[length - 1];
            if (pad > length) throw mvException(kInvalidInput);
            keep -= pad;
        }
        result.append(chunk.begin(), chunk.begin() + static_cast<long>(keep));
    }
}

std::string ProtectText(const std::string& plain) { return CryptOrEmpty(plain, true); }

std::string UnprotectText(const std::string& stored) { return CryptOrEmpty(stored, false); }

}  // namespace halvex
