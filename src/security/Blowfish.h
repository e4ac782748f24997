#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "security/OpenSslHandles.h"

namespace halvex {

// The Blowfish block cipher of the foundation library (the published 1993 algorithm,
// OpenSSL's implementation) with its three buffer modes. Blocks are 8 bytes, read as two
// big-endian 32-bit words. The chain value starts at the initial vector and carries over
// from one CBC or CFB call to the next, so consecutive calls continue one stream. Errors
// raise mvException. One object per key, used by one thread at a time.
class CBlowfish {
public:
    static constexpr int kModeEcb = 0;  // any mode other than CBC and CFB is ECB
    static constexpr int kModeCbc = 1;
    static constexpr int kModeCfb = 2;  // 64-bit cipher feedback

    // key: 1 to 56 bytes. initialLeft / initialRight: the initial vector's two words.
    CBlowfish(const uint8_t* key, size_t keyLength, uint32_t initialLeft = 0, uint32_t initialRight = 0);
    ~CBlowfish();
    CBlowfish(const CBlowfish&) = delete;
    CBlowfish& operator=(const CBlowfish&) = delete;

    // length: a positive multiple of 8. input and output may be the same buffer.
    void EncryptBuffer(const uint8_t* input, uint8_t* output, size_t length, int mode);
    void DecryptBuffer(const uint8_t* input, uint8_t* output, size_t length, int mode);

private:
    using Block = std::array<uint8_t, 8>;

    void Encipher(const uint8_t* in, uint8_t* out);
    void Decipher(const uint8_t* in, uint8_t* out);
    static void CheckLength(size_t length);

    EvpCipherCtxPtr encryptCtx_;
    EvpCipherCtxPtr decryptCtx_;
    Block chain_{};
};

}  // namespace halvex
