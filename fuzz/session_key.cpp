// A request's key blob and cipher text. The first byte chooses: even, the rest up to its
// first NUL is the blob as it arrives (also read as the public key blob a lane is
// handed), the rest after the NUL the hex cipher text; odd, the next byte picks the
// session algorithm and the one after it the length of a payload that follows, which is
// wrapped here under the exchange key as a lane would wrap its key (so the unwrap
// succeeds and the key checks and ciphers behind it are reached); the rest is the hex
// cipher text.
#include <openssl/rsa.h>

#include <algorithm>
#include <span>
#include <vector>

#include "security/Hex.h"
#include "security/KeyBlob.h"
#include "support/FuzzServices.h"

using namespace halvex;

namespace {

constexpr size_t kModulusBytes = 128;  // the fixture exchange key: RSA-1024
constexpr size_t kMaxPayload = kModulusBytes - 11;  // PKCS #1 v1.5 padding takes 11 bytes

// A SIMPLEBLOB around payload, wrapped under the exchange public key.
std::vector<uint8_t> WrappedBlob(uint32_t algorithm, std::span<const uint8_t> payload) {
    static const EvpPkeyPtr publicKey = [] {
        const std::string text = fuzz::Crypto().GetPublicKeyText();
        std::vector<uint8_t> blob;
        if (!TranslateHexStringToByteArray(text.substr(1, text.size() - 2), blob)) fuzz::Broken();
        EvpPkeyPtr key = ImportPublicKeyBlob(blob, nullptr);
        if (!key) fuzz::Broken();
        return key;
    }();
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
    std::vector<uint8_t> wrapped(kModulusBytes);
    size_t length = wrapped.size();
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, payload.data(), payload.size()) != 1)
        fuzz::Broken();
    wrapped.resize(length);
    return BuildSimpleBlob(algorithm, wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> blob;
    std::string cipher;
    if (data[0] % 2 == 0) {
        const auto [arrived, hex] = fuzz::SplitAtNul(data + 1, size - 1);
        blob.assign(arrived.begin(), arrived.end());
        cipher = hex;
        uint32_t algorithm = 0;
        std::vector<uint8_t> wrapped;
        if (ParseSimpleBlob(blob, kModulusBytes, algorithm, wrapped) && wrapped.size() != kModulusBytes) fuzz::Broken();
        ImportPublicKeyBlob(blob, nullptr);
    } else {
        if (size < 3) return 0;
        static const uint32_t kAlgorithms[] = {kAlgRc4, kAlgTripleDes, 0x6610 /* AES-256 */};
        const uint32_t algorithm = kAlgorithms[data[1] % std::size(kAlgorithms)];
        const size_t length = std::min({size_t{data[2]}, kMaxPayload, size - 3});
        blob = WrappedBlob(algorithm, {data + 3, length});
        cipher = fuzz::Text(data + 3 + length, size - 3 - length);
    }

    std::string plain;
    CCryptoService& crypto = fuzz::Crypto();
    if (crypto.DecryptWithSessionKey(blob.data(), blob.size(), cipher, plain)) {
        std::string answer;
        crypto.EncryptWithSessionKey(blob.data(), blob.size(), answer, plain);
    }
    crypto.ReleaseSessionKey(blob.data(), blob.size());
    if (crypto.HeldSessionKeyCount() != 0) fuzz::Broken();  // a key outlived its request
    return 0;
}
