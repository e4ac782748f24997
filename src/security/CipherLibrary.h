#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <vector>

namespace halvex {

// An OpenSSL library context of our own with the default and the legacy provider loaded
// (RC4, single DES and Blowfish live only in the legacy one), and every algorithm the
// security code uses fetched from it once. The fetched algorithms are read-only, so any
// thread may use them, each with cipher contexts of its own. Owned by the crypto service
// and by each lane cipher; the codecs share one process-wide instance (Shared).
class CCipherLibrary {
public:
    CCipherLibrary();
    ~CCipherLibrary();
    CCipherLibrary(const CCipherLibrary&) = delete;
    CCipherLibrary& operator=(const CCipherLibrary&) = delete;

    static CCipherLibrary& Shared();

    // False when a provider or one of the algorithms could not be loaded.
    bool IsReady() const { return ready_; }
    OSSL_LIB_CTX* Context() const { return context_; }

    const EVP_CIPHER* Rc4() const { return rc4_; }
    const EVP_CIPHER* TripleDesCbc() const { return tripleDesCbc_; }  // 24-byte key
    const EVP_CIPHER* TripleDesEcb() const { return tripleDesEcb_; }  // 24-byte key
    const EVP_CIPHER* DesEcb() const { return desEcb_; }
    const EVP_CIPHER* BlowfishEcb() const { return blowfishEcb_; }
    const EVP_MD* Md5() const { return md5_; }
    const EVP_MD* Sha1() const { return sha1_; }

private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* defaultProvider_ = nullptr;
    OSSL_PROVIDER* legacyProvider_ = nullptr;
    EVP_CIPHER* rc4_ = nullptr;
    EVP_CIPHER* tripleDesCbc_ = nullptr;
    EVP_CIPHER* tripleDesEcb_ = nullptr;
    EVP_CIPHER* desEcb_ = nullptr;
    EVP_CIPHER* blowfishEcb_ = nullptr;
    EVP_MD* md5_ = nullptr;
    EVP_MD* sha1_ = nullptr;
    bool ready_ = false;
};

// One whole cipher run over in (initialise, update, final) in a reused context. The key
// length is set from key, so variable-length ciphers (RC4, Blowfish) take any length they
// accept; iv may be null for a zero vector. PKCS#5 padding when padding is set. False on
// any failure, with out emptied.
bool RunCipher(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, std::span<const uint8_t> key, bool encrypt, bool padding,
               std::span<const uint8_t> in, std::vector<uint8_t>& out);

// The digest of data; empty on failure.
std::vector<uint8_t> Digest(const EVP_MD* md, std::span<const uint8_t> data);

// Block-cipher key bytes from a hash value, the way the blob format's key derivation makes
// triple-DES keys: the hash folded into a block of 64 0x36 bytes and one of 64 0x5C bytes,
// key = the start of md(first) followed by md(second). key.size() at most two digests.
bool ExpandHashToKey(const EVP_MD* md, std::span<const uint8_t> hash, std::span<uint8_t> key);

}  // namespace halvex
