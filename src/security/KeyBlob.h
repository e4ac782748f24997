#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "security/OpenSslHandles.h"

namespace halvex {

// The published key blob layouts that lanes and server exchange: the PUBLICKEYBLOB of the
// exchange key (handed to lanes as hex) and the SIMPLEBLOB that carries a session key
// wrapped under it. Every integer is little-endian; the RSA modulus and the RSA cipher
// text are stored least significant byte first. Pure functions, any thread.

// Algorithm identifiers as they appear in the blobs.
constexpr uint32_t kAlgRc4 = 0x00006801;
constexpr uint32_t kAlgTripleDes = 0x00006603;
constexpr uint32_t kAlgRsaKeyExchange = 0x0000A400;

// A session key as a blob delivers it, ready for its cipher.
struct CSessionKey {
    uint32_t algorithm = 0;  // kAlgRc4 or kAlgTripleDes
    std::vector<uint8_t> bytes;  // RC4: 16 bytes (a 40-bit key with its zero salt); 3DES: 24 bytes
};

// The PUBLICKEYBLOB of an RSA key: header, "RSA1", bit length, exponent, modulus. Empty
// when key is not RSA or its public exponent does not fit 32 bits.
std::vector<uint8_t> ExportPublicKeyBlob(const EVP_PKEY* key);

// The RSA public key of a PUBLICKEYBLOB of the key-exchange kind; null when the blob is
// malformed in any way (type, version, reserved bytes, algorithm, magic, lengths).
EvpPkeyPtr ImportPublicKeyBlob(std::span<const uint8_t> blob, OSSL_LIB_CTX* library);

// Splits a SIMPLEBLOB wrapped by an RSA key of modulusBytes: checks its header and returns
// the session algorithm and the RSA cipher text in the usual big-endian order. False when
// the blob is malformed, wrapped by another kind of key, or not exactly one modulus long.
bool ParseSimpleBlob(std::span<const uint8_t> blob, size_t modulusBytes, uint32_t& sessionAlgorithm,
                     std::vector<uint8_t>& wrappedKey);

// A SIMPLEBLOB around an RSA cipher text given in big-endian order.
std::vector<uint8_t> BuildSimpleBlob(uint32_t sessionAlgorithm, std::span<const uint8_t> wrappedKey);

// The session key of an unwrapped payload: RC4 takes 5 to 16 bytes (a 5-byte key gets 11
// zero salt bytes appended, as the blob format's 40-bit keys do), triple-DES exactly 24.
bool SessionKeyFromPayload(uint32_t algorithm, std::span<const uint8_t> payload, CSessionKey& key);

}  // namespace halvex
