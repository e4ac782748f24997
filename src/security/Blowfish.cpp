/*
 * Runs Blowfish through two OpenSSL ECB contexts keyed once at construction, one encrypting and
 * one decrypting, and builds CBC and CFB itself on top of single-block calls with its own 8-byte
 * chain value. Each buffer call checks the length, then walks the buffer block by block, updating
 * the chain after every block and keeping it for the next call. CFB uses the encrypting context in
 * both directions, so decryption in that mode never touches the decrypting context.
 */
#include "security/Blowfish.h"

#include <openssl/crypto.h>

#include "base/Exception.h"
#include "security/CipherLibrary.h"

namespace halvex {

namespace {

constexpr const char* kKeyLengthError = "Incorrect key length. Key length must be greater than zero and less than 57.";
constexpr const char* kBufferLengthError =
    "Incorrect buffer length. Buffer length must be greater than zero and a multiple of eight.";
constexpr const char* kCipherUnavailable = "Blowfish cipher not available.";
constexpr size_t kMaxKeyLength = 56;
constexpr size_t kBlockSize = 8;

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
void PutBigEndian(uint32_t word, uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

// An ECB context keyed once; the key schedule is the expensive part of Blowfish.
EvpCipherCtxPtr KeyedContext(const uint8_t* key, size_t keyLength, bool encrypt) {
    const CCipherLibrary& library = CCipherLibrary::Shared();
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    const int enc = encrypt ? 1 : 0;
    // The cipher is set before the key length and the key only after it, so a key shorter or
    // longer than Blowfish's default length is taken as given. Padding is off so each single-block
    // update returns exactly 8 bytes.
    if (!library.IsReady() || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), library.BlowfishEcb(), nullptr, nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keyLength)) != 1 ||
        EVP_CipherInit_ex2(ctx.get(), nullptr, key, nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw mvException(kCipherUnavailable);
    return ctx;
}

void RunBlock(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
    int written = 0;
    // A short write counts as a failure, so callers never see a partly filled block.
    if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(kBlockSize)) != 1 ||
        written != static_cast<int>(kBlockSize))
        throw mvException(kCipherUnavailable);
}

}  // namespace

CBlowfish::CBlowfish(const uint8_t* key, size_t keyLength, uint32_t initialLeft, uint32_t initialRight) {
    // A null key is refused with the key-length text as well.
    if (key == nullptr || keyLength == 0 || keyLength > kMaxKeyLength) throw mvException(kKeyLengthError);
    encryptCtx_ = KeyedContext(key, keyLength, true);
    decryptCtx_ = KeyedContext(key, keyLength, false);
    // The chain starts as the initial vector, left word in bytes 0 to 3, right word in bytes 4 to
    // 7.
    PutBigEndian(initialLeft, chain_.data());
    PutBigEndian(initialRight, chain_.data() + 4);
}

// Only the chain is wiped here; the two contexts go with their owning pointers.
CBlowfish::~CBlowfish() { OPENSSL_cleanse(chain_.data(), chain_.size()); }

void CBlowfish::CheckLength(size_t length) {
    if (length == 0 || length % kBlockSize != 0) throw mvException(kBufferLengthError);
}

void CBlowfish::Encipher(const uint8_t* in, uint8_t* out) { RunBlock(encryptCtx_.get(), in, out); }

void CBlowfish::Decipher(const uint8_t* in, uint8_t* out) { RunBlock(decryptCtx_.get(), in, out); }

void CBlowfish::EncryptBuffer(const uint8_t* input, uint8_t* output, size_t length, int mode) {
    CheckLength(length);
    Block block;
    for (size_t at = 0; at < length; at += kBlockSize) {
        const uint8_t* in = input + at;
        uint8_t* out = output + at;
        switch (mode) {
            case kModeCbc:
                // CBC: plain text XOR chain is enciphered and that cipher block becomes the next
                // chain. Working in block keeps an in-place buffer correct.
                for (size_t i = 0; i < kBlockSize; ++i) block[i] = in[i] ^ chain_[i];
                Encipher(block.data(), out);
                std::copy(out, out + kBlockSize, chain_.begin());
                break;
            case kModeCfb:
                // CFB: the enciphered chain is the key stream, and the cipher block just written
                // becomes the next chain.
                Encipher(chain_.data(), block.data());
                for (size_t i = 0; i < kBlockSize; ++i) out[i] = in[i] ^ block[i];
                std::copy(out, out + kBlockSize, chain_.begin());
                break;
            default: Encipher(in, out); break;
        }
    }
}

void CBlowfish::DecryptBuffer(const uint8_t* input, uint8_t* output, size_t length, int mode) {
    CheckLength(length);
    Block block, cipher;
    for (size_t at = 0; at < length; at += kBlockSize) {
        const uint8_t* in = input + at;
        uint8_t* out = output + at;
        std::copy(in, in + kBlockSize, cipher.begin());  // the input may be the output
        switch (mode) {
            case kModeCbc:
                Decipher(cipher.data(), block.data());
                for (size_t i = 0; i < kBlockSize; ++i) out[i] = block[i] ^ chain_[i];
                // The saved cipher block becomes the chain, not input, because out may already
                // have overwritten it.
                chain_ = cipher;
                break;
            case kModeCfb:
                Encipher(chain_.data(), block.data());
                // The key stream comes from enciphering the chain, the same as in encryption, so
                // Encipher is right here.
                for (size_t i = 0; i < kBlockSize; ++i) out[i] = cipher[i] ^ block[i];
                chain_ = cipher;
                break;
            default: Decipher(cipher.data(), out); break;
        }
    }
}

}  // namespace halvex
