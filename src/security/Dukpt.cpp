/*
 * Derives DUKPT keys on the host and decrypts reader data with them. DecryptData parses the KSN
 * and cipher text, then DataKeyFor chains InitialKey, TransactionKey and DataKey. Each of these
 * rests on EncryptBlock (triple DES) or DesEncryptBlock (single DES), which share the object's one
 * cipher context through RunCipher, so calls on one object must not overlap.
 */
#include "security/Dukpt.h"

#include "security/Hex.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

namespace halvex {

namespace {

constexpr uint8_t kC0Mask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
constexpr size_t kDataVariantByte = 5;

constexpr size_t kHexKsn = 20;
constexpr size_t kMaxHexCipher = 200;
constexpr size_t kBlockSize = 8;

void XorC0Mask(CDukpt::Key& key) {
    for (size_t i = 0; i < key.size(); ++i) key[i] ^= kC0Mask[i];
}

}  // namespace

CDukpt::CDukpt(const CCipherLibrary& library) : library_(library), ctx_(EVP_CIPHER_CTX_new()) {}

uint32_t CDukpt::TransactionCounter(const Ksn& ksn) {
    // Bytes 7 to 9 give 24 bits, and the mask keeps 21 of them: the low 5 bits of byte 7 and all
    // of bytes 8 and 9. Example: bytes E0 00 05 give 0xE00005 & 0x1FFFFF = 5.
    return (uint32_t(ksn[7]) << 16 | uint32_t(ksn[8]) << 8 | ksn[9]) & kCounterMask;
}

bool CDukpt::EncryptBlock(const Key& key, std::span<const uint8_t, 8> in, uint8_t* out) {
    SecretBytes<24> tripleKey;
    // The double-length key K1 K2 becomes the 24-byte K1 K2 K1, so the triple-DES cipher uses K1
    // in both its first and third passes.
    std::copy(key.begin(), key.end(), tripleKey.value.begin());
    std::copy(key.begin(), key.begin() + 8, tripleKey.value.begin() + 16);
    std::vector<uint8_t> result;
    if (!RunCipher(ctx_.get(), library_.TripleDesEcb(), tripleKey.value, true, false, in, result) || result.size() != 8)
        return false;
    std::copy(result.begin(), result.end(), out);
    return true;
}

bool CDukpt::DesEncryptBlock(std::span<const uint8_t, 8> key, const std::array<uint8_t, 8>& in, uint8_t* out) {
    std::vector<uint8_t> result;
    if (!RunCipher(ctx_.get(), library_.DesEcb(), key, true, false, in, result) || result.size() != 8) return false;
    std::copy(result.begin(), result.end(), out);
    return true;
}

bool CDukpt::InitialKey(const Key& bdk, const Ksn& ksn, Key& ipek) {
    std::array<uint8_t, 8> serial{};
    std::copy(ksn.begin(), ksn.begin() + 8, serial.begin());
    // The low 5 bits of KSN byte 7 are the counter's top bits, so clearing them gives the same
    // serial for every transaction of one reader.
    serial[7] &= 0xE0;
    SecretBytes<16> variant;
    variant.value = bdk;
    XorC0Mask(variant.value);
    return EncryptBlock(bdk, serial, ipek.data()) && EncryptBlock(variant.value, serial, ipek.data() + 8);
}

// One step: each half of the new key is DES(left of K, R XOR right of K) XOR right of K,
// the left half with K XOR the C0 mask.
bool CDukpt::NonReversibleStep(Key& key, const std::array<uint8_t, 8>& serial) {
    SecretBytes<16> next;
    SecretBytes<16> masked;
    masked.value = key;
    XorC0Mask(masked.value);
    for (int half = 0; half < 2; ++half) {
        const Key& source = half == 0 ? masked.value : key;
        SecretBytes<8> message;
        for (size_t i = 0; i < 8; ++i) message.value[i] = serial[i] ^ source[8 + i];
        uint8_t* out = next.value.data() + (half == 0 ? 0 : 8);
        if (!DesEncryptBlock(std::span<const uint8_t, 8>(source.data(), 8), message.value, out)) return false;
        for (size_t i = 0; i < 8; ++i) out[i] ^= source[8 + i];
    }
    // key is replaced only after both halves are made, because both halves read the old key; a
    // failed DES call returns with key unchanged.
    key = next.value;
    return true;
}

bool CDukpt::TransactionKey(const Key& ipek, const Ksn& ksn, Key& key) {
    const uint32_t counter = TransactionCounter(ksn);
    std::array<uint8_t, 8> serial{};
    // The serial here is KSN bytes 2 to 9, so its byte 5 is KSN byte 7. Its bytes 6 and 7 are
    // zeroed, which leaves only the counter bits the loop sets.
    std::copy(ksn.begin() + 2, ksn.end(), serial.begin());
    serial[5] &= 0xE0;  // KSN byte 7
    serial[6] = 0;
    serial[7] = 0;
    key = ipek;
    // Bits are ORed in from bit 20 down, so each step sees all counter bits handled so far.
    // Example: counter 5 steps first with a serial ending 00 04, then with one ending 00 05.
    for (uint32_t bit = 0x100000; bit != 0; bit >>= 1) {
        if ((counter & bit) == 0) continue;
        serial[5] |= static_cast<uint8_t>(bit >> 16);
        serial[6] |= static_cast<uint8_t>(bit >> 8);
        serial[7] |= static_cast<uint8_t>(bit);
        if (!NonReversibleStep(key, serial)) return false;
    }
    return true;
}

bool CDukpt::DataKey(const Key& transactionKey, Key& dataKey) {
    SecretBytes<16> variant;
    variant.value = transactionKey;
    variant.value[kDataVariantByte] ^= 0xFF;
    variant.value[8 + kDataVariantByte] ^= 0xFF;
    // Each half of the variant is encrypted under the whole variant: the left half fills bytes 0
    // to 7 of dataKey, and the right half fills bytes 8 to 15.
    return EncryptBlock(variant.value, std::span<const uint8_t, 8>(variant.value.data(), 8), dataKey.data()) &&
           EncryptBlock(variant.value, std::span<const uint8_t, 8>(variant.value.data() + 8, 8), dataKey.data() + 8);
}

bool CDukpt::DataKeyFor(const Key& bdk, const Ksn& ksn, Key& dataKey) {
    SecretBytes<16> ipek;
    SecretBytes<16> transactionKey;
    return InitialKey(bdk, ksn, ipek.value) && TransactionKey(ipek.value, ksn, transactionKey.value) &&
           DataKey(transactionKey.value, dataKey);
}

CDukpt::Result CDukpt::DecryptData(const Key& bdk, const std::string& hexCipher, const std::string& hexKsn,
                                   std::string& plain) {
    plain.clear();
    // The KSN length is checked first, so a short KSN reports kKsnUnusable even when the cipher
    // text is bad too. A zero counter is checked only after the cipher text parses.
    if (hexKsn.size() != kHexKsn) return Result::kKsnUnusable;
    Ksn ksn{};
    for (size_t i = 0; i < ksn.size(); ++i) ksn[i] = HexPairToByte(hexKsn[2 * i], hexKsn[2 * i + 1]);
    std::vector<uint8_t> cipher;
    if (hexCipher.size() > kMaxHexCipher || !TranslateHexStringToByteArray(hexCipher, cipher))
        return Result::kCipherUnusable;
    if (TransactionCounter(ksn) == 0) return Result::kKsnUnusable;

    SecretBytes<16> dataKey;
    SecretBytes<24> tripleKey;
    if (!DataKeyFor(bdk, ksn, dataKey.value)) return Result::kCipherUnusable;
    std::copy(dataKey.value.begin(), dataKey.value.end(), tripleKey.value.begin());
    std::copy(dataKey.value.begin(), dataKey.value.begin() + 8, tripleKey.value.begin() + 16);
    // A trailing partial block is dropped: 20 cipher bytes decrypt as 16.
    cipher.resize(cipher.size() - cipher.size() % kBlockSize);  // whole blocks only
    std::vector<uint8_t> clear;
    if (!RunCipher(ctx_.get(), library_.TripleDesCbc(), tripleKey.value, false, false, cipher, clear))
        return Result::kCipherUnusable;
    plain.assign(clear.begin(), clear.end());
    OPENSSL_cleanse(clear.data(), clear.size());
    return Result::kDecrypted;
}

}  // namespace halvex
