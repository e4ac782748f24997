/*
 * Writes and reads the exchange key's PUBLICKEYBLOB and the SIMPLEBLOB of a session key. Export
 * reads the RSA modulus and exponent out of an OpenSSL key. Import checks every header field and
 * length before it builds a public EVP_PKEY through a parameter builder. The SIMPLEBLOB pair only
 * reverses the RSA cipher text between the blob's little-endian order and big-endian order, with
 * no RSA operation performed here. SessionKeyFromPayload turns an unwrapped payload into a
 * CSessionKey.
 */
#include "security/KeyBlob.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>

namespace halvex {

namespace {

constexpr uint8_t kSimpleBlob = 0x01;
constexpr uint8_t kPublicKeyBlob = 0x06;
constexpr uint8_t kBlobVersion = 0x02;
constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
constexpr size_t kHeaderSize = 8;
// A PUBLICKEYBLOB header is the 8-byte common header plus the magic, the bit length and the
// exponent, 4 bytes each.
constexpr size_t kPublicHeaderSize = 20;
// Caps imported moduli at 2048 bytes, which also keeps bits / 8 within int for BN_lebin2bn.
constexpr uint32_t kMaxModulusBits = 16384;
constexpr size_t kRc4SaltedLength = 16;
constexpr size_t kRc4ShortKey = 5;

struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetLe32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void PutHeader(std::vector<uint8_t>& out, uint8_t type, uint32_t algorithm) {
    // Type, version and two zero reserved bytes, then the 32-bit algorithm: 8 bytes in all.
    out.insert(out.end(), {type, kBlobVersion, 0x00, 0x00});
    PutLe32(out, algorithm);
}

bool HeaderIs(std::span<const uint8_t> blob, uint8_t type, uint32_t algorithm) {
    return blob.size() >= kHeaderSize && blob[0] == type && blob[1] == kBlobVersion && blob[2] == 0 && blob[3] == 0 &&
           GetLe32(blob.data() + 4) == algorithm;
}

}  // namespace

std::vector<uint8_t> ExportPublicKeyBlob(const EVP_PKEY* key) {
    BIGNUM* rawModulus = nullptr;
    BIGNUM* rawExponent = nullptr;
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA") ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawModulus) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawExponent) != 1) {
        BN_free(rawModulus);
        return {};
    }
    const BnPtr modulus(rawModulus), exponent(rawExponent);
    const int modulusBytes = BN_num_bytes(modulus.get());
    if (BN_num_bits(exponent.get()) > 32 || modulusBytes <= 0) return {};

    std::vector<uint8_t> blob;
    PutHeader(blob, kPublicKeyBlob, kAlgRsaKeyExchange);
    PutLe32(blob, kRsa1Magic);
    // The bit length is the byte length times 8, so a 2047-bit modulus is recorded as 2048. A
    // 2048-bit key gives a blob of 20 + 256 = 276 bytes.
    PutLe32(blob, static_cast<uint32_t>(modulusBytes) * 8);
    PutLe32(blob, static_cast<uint32_t>(BN_get_word(exponent.get())));
    const size_t modulusAt = blob.size();
    blob.resize(modulusAt + static_cast<size_t>(modulusBytes));
    // The modulus is written least significant byte first, padded to its full byte length.
    if (BN_bn2lebinpad(modulus.get(), blob.data() + modulusAt, modulusBytes) != modulusBytes) return {};
    return blob;
}

EvpPkeyPtr ImportPublicKeyBlob(std::span<const uint8_t> blob, OSSL_LIB_CTX* library) {
    if (!HeaderIs(blob, kPublicKeyBlob, kAlgRsaKeyExchange) || blob.size() < kPublicHeaderSize) return nullptr;
    const uint32_t magic = GetLe32(blob.data() + 8);
    const uint32_t bits = GetLe32(blob.data() + 12);
    const uint32_t exponentWord = GetLe32(blob.data() + 16);
    // The blob must be exactly the header plus one modulus; any trailing or missing byte fails
    // instead of being ignored.
    if (magic != kRsa1Magic || bits == 0 || bits % 8 != 0 || bits > kMaxModulusBits || exponentWord == 0 ||
        blob.size() != kPublicHeaderSize + bits / 8)
        return nullptr;

    const BnPtr modulus(BN_lebin2bn(blob.data() + kPublicHeaderSize, static_cast<int>(bits / 8), nullptr));
    const BnPtr exponent(BN_new());
    if (!modulus || !exponent || BN_set_word(exponent.get(), exponentWord) != 1) return nullptr;

    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   &OSSL_PARAM_free);
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(library, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

bool ParseSimpleBlob(std::span<const uint8_t> blob, size_t modulusBytes, uint32_t& sessionAlgorithm,
                     std::vector<uint8_t>& wrappedKey) {
    // kBody covers the common header (carrying the session algorithm) and the 4-byte algorithm of
    // the wrapping key. For a 2048-bit exchange key the whole blob must be 12 + 256 = 268 bytes.
    constexpr size_t kBody = kHeaderSize + 4;
    if (blob.size() < kBody || blob[0] != kSimpleBlob || blob[1] != kBlobVersion || blob[2] != 0 || blob[3] != 0 ||
        GetLe32(blob.data() + kHeaderSize) != kAlgRsaKeyExchange || blob.size() - kBody != modulusBytes)
        return false;
    sessionAlgorithm = GetLe32(blob.data() + 4);
    // Copies the bytes after the first 12 in reverse: rbegin starts at the last byte and rend -
    // kBody stops after byte 12, which turns the stored little-endian cipher text big-endian.
    wrappedKey.assign(blob.rbegin(), blob.rend() - kBody);
    return true;
}

std::vector<uint8_t> BuildSimpleBlob(uint32_t sessionAlgorithm, std::span<const uint8_t> wrappedKey) {
    std::vector<uint8_t> blob;
    PutHeader(blob, kSimpleBlob, sessionAlgorithm);
    PutLe32(blob, kAlgRsaKeyExchange);
    // Stores the cipher text reversed, the inverse of ParseSimpleBlob; its length is not checked
    // here.
    blob.insert(blob.end(), wrappedKey.rbegin(), wrappedKey.rend());
    return blob;
}

bool SessionKeyFromPayload(uint32_t algorithm, std::span<const uint8_t> payload, CSessionKey& key) {
    // algorithm and bytes are set before validation, so a false return still leaves them holding
    // the rejected payload.
    key.algorithm = algorithm;
    key.bytes.assign(payload.begin(), payload.end());
    switch (algorithm) {
        case kAlgRc4:
            if (payload.size() < kRc4ShortKey || payload.size() > kRc4SaltedLength) return false;
            // Example: a 5-byte key becomes 16 bytes, its five key bytes followed by 11 zeros;
            // lengths 6 to 16 are kept as given.
            if (payload.size() == kRc4ShortKey) key.bytes.resize(kRc4SaltedLength, 0x00);
            return true;
        case kAlgTripleDes: return payload.size() == 24;
        default: return false;
    }
}

}  // namespace halvex
