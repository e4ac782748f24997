/*
 * Builds the library context, loads both providers, fetches each algorithm once, and frees
 * everything in reverse order. It also holds the helpers the codecs and the service share.
 * RunCipher reinitialises the given context on every call, so one context can serve any cipher and
 * key in turn; Digest and ExpandHashToKey report failure by an empty result or false rather than
 * by throwing.
 */
#include "security/CipherLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>

namespace halvex {

CCipherLibrary::CCipherLibrary() {
    context_ = OSSL_LIB_CTX_new();
    // Without a context nothing else is loaded, ready_ stays false and every accessor returns
    // null.
    if (context_ == nullptr) return;
    // Loading a provider explicitly turns off the automatic default one, so both are loaded.
    defaultProvider_ = OSSL_PROVIDER_load(context_, "default");
    legacyProvider_ = OSSL_PROVIDER_load(context_, "legacy");
    rc4_ = EVP_CIPHER_fetch(context_, "RC4", nullptr);
    tripleDesCbc_ = EVP_CIPHER_fetch(context_, "DES-EDE3-CBC", nullptr);
    tripleDesEcb_ = EVP_CIPHER_fetch(context_, "DES-EDE3-ECB", nullptr);
    desEcb_ = EVP_CIPHER_fetch(context_, "DES-ECB", nullptr);
    blowfishEcb_ = EVP_CIPHER_fetch(context_, "BF-ECB", nullptr);
    md5_ = EVP_MD_fetch(context_, "MD5", nullptr);
    sha1_ = EVP_MD_fetch(context_, "SHA1", nullptr);
    // Each fetch can fail on its own; ready_ needs all of them, while the pointers that did load
    // stay usable.
    ready_ = defaultProvider_ != nullptr && legacyProvider_ != nullptr && rc4_ != nullptr && tripleDesCbc_ != nullptr &&
             tripleDesEcb_ != nullptr && desEcb_ != nullptr && blowfishEcb_ != nullptr && md5_ != nullptr &&
             sha1_ != nullptr;
}

CCipherLibrary::~CCipherLibrary() {
    // Algorithms are freed before their providers are unloaded and the providers before the
    // context that holds them.
    for (EVP_CIPHER* cipher : {rc4_, tripleDesCbc_, tripleDesEcb_, desEcb_, blowfishEcb_}) EVP_CIPHER_free(cipher);
    EVP_MD_free(md5_);
    EVP_MD_free(sha1_);
    if (legacyProvider_ != nullptr) OSSL_PROVIDER_unload(legacyProvider_);
    if (defaultProvider_ != nullptr) OSSL_PROVIDER_unload(defaultProvider_);
    OSSL_LIB_CTX_free(context_);
}

CCipherLibrary& CCipherLibrary::Shared() {
    // Built on the first call, once even with concurrent first callers, and destroyed at program
    // exit.
    static CCipherLibrary library;
    return library;
}

bool RunCipher(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, std::span<const uint8_t> key, bool encrypt, bool padding,
               std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    // Emptied first so that every false return leaves out empty.
    out.clear();
    if (ctx == nullptr || cipher == nullptr) return false;
    // One zero vector long enough for any cipher; RC4 and the ECB ciphers use none.
    static const uint8_t kZeroIv[EVP_MAX_IV_LENGTH] = {};
    const int enc = encrypt ? 1 : 0;
    // The key length is set between the two init calls so a key of non-default length, such as a
    // 5-byte RC4 key, is accepted before the key is loaded.
    if (EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex2(ctx, nullptr, key.data(), kZeroIv, enc, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) != 1)
        return false;
    // Room for the input plus one block, the most update and final write together. For 20 bytes of
    // triple DES with padding the buffer is 28 bytes and the result 24, trimmed below.
    out.resize(in.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)));
    int written = 0;
    int finalWritten = 0;
    const bool done = EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + written, &finalWritten) == 1;
    if (!done) {
        out.clear();
        ERR_clear_error();  // a refused input is our answer, not a stale error for the thread's next caller
        return false;
    }
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
    return true;
}

std::vector<uint8_t> Digest(const EVP_MD* md, std::span<const uint8_t> data) {
    // Sized for the largest digest, then cut to the real length: 16 bytes for MD5, 20 for SHA-1.
    std::vector<uint8_t> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), value.data(), &length, md, nullptr) != 1) return {};
    value.resize(length);
    return value;
}

bool ExpandHashToKey(const EVP_MD* md, std::span<const uint8_t> hash, std::span<uint8_t> key) {
    constexpr size_t kPadBlock = 64;
    // A hash longer than the 64-byte pad block cannot be folded in.
    if (hash.size() > kPadBlock) return false;
    std::array<uint8_t, kPadBlock> inner, outer;
    inner.fill(0x36);
    outer.fill(0x5C);
    for (size_t i = 0; i < hash.size(); ++i) {
        inner[i] ^= hash[i];
        outer[i] ^= hash[i];
    }
    std::vector<uint8_t> expanded = Digest(md, inner);
    std::vector<uint8_t> second = Digest(md, outer);
    expanded.insert(expanded.end(), second.begin(), second.end());
    // For SHA-1 the two digests give 40 bytes, and a 24-byte key takes the first 24. key is
    // written only when this holds.
    const bool enough = !second.empty() && expanded.size() >= key.size();
    if (enough) std::copy(expanded.begin(), expanded.begin() + static_cast<long>(key.size()), key.begin());
    // Every intermediate is wiped, whether or not the key was written.
    OPENSSL_cleanse(inner.data(), inner.size());
    OPENSSL_cleanse(outer.data(), outer.size());
    OPENSSL_cleanse(expanded.data(), expanded.size());
    OPENSSL_cleanse(second.data(), second.size());
    return enough;
}

}  // namespace halvex
