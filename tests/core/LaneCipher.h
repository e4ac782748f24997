/*
 * Stands in for a lane in tests. It wraps a session key under the server's public key to form a
 * hex key block. It builds request frames whose field lists are RC4-encrypted and hex-encoded, and
 * it decrypts answer frames with the same key.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ClientFrame.h"
#include "security/CipherLibrary.h"
#include "security/Hex.h"
#include "security/KeyBlob.h"
#include "security/OpenSslHandles.h"

namespace halvex::test {

// What a lane does with the server's public key: a fixed RC4 session key wrapped under it
// as the key block, requests encrypted and answers decrypted with that key.
class LaneCipher {
public:
    explicit LaneCipher(const std::string& publicKeyText,
                        std::vector<uint8_t> sessionKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23,
                                                           0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})
        : sessionKey_(std::move(sessionKey)) {
        std::vector<uint8_t> publicBlob;
        // The first and last characters of the key text are dropped before the rest is read as
        // hex.
        TranslateHexStringToByteArray(publicKeyText.substr(1, publicKeyText.size() - 2), publicBlob);
        CCipherLibrary& library = CCipherLibrary::Shared();
        EvpPkeyPtr key = ImportPublicKeyBlob(publicBlob, library.Context());
        // On any failure the constructor returns early and KeyBlockHex stays empty, so request
        // frames then carry no key block.
        if (!key) return;
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(library.Context(), key.get(), nullptr));
        size_t length = 0;
        // The first EVP_PKEY_encrypt, given no output buffer, only reports the length the wrapped
        // key needs.
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &length, sessionKey_.data(), sessionKey_.size()) != 1) {
            return;
        }
        std::vector<uint8_t> wrapped(length);
        if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, sessionKey_.data(), sessionKey_.size()) != 1) return;
        wrapped.resize(length);
        // The PKCS#1-padded RSA encryption of the session key is packed as an RC4 simple blob and
        // hex-encoded to form the key block.
        keyBlockHex_ = BytesToHex(BuildSimpleBlob(kAlgRc4, wrapped));
    }

    const std::string& KeyBlockHex() const { return keyBlockHex_; }

    // RC4 is a stream cipher, so the same keystream XOR encrypts here and decrypts in Decrypt.
    std::string Encrypt(const std::string& plain) const { return BytesToHex(Rc4(plain)); }

    std::string Decrypt(const std::string& hex) const {
        std::vector<uint8_t> bytes;
        TranslateHexStringToByteArray(hex, bytes);
        const std::vector<uint8_t> clear = Rc4(std::string(bytes.begin(), bytes.end()));
        return std::string(clear.begin(), clear.end());
    }

    // trace FS "2" "00" STX cipher DC1 key block DC2, as a lane sends it (without ETX).
    std::string RequestFrame(const std::string& fieldList, const std::string& trace = "") const {
        return trace + wire::kFs + "200" + wire::kStx + Encrypt(fieldList) + wire::kDc1 + keyBlockHex_ + wire::kDc2;
    }

    // The document inside an encrypted answer frame; empty when the frame is not one.
    std::string OpenAnswer(const std::string& frame) const {
        const std::string head = std::string(1, wire::kFs) + "200" + wire::kStx;
        // A frame must hold the head, at least a closing ETX after it, and end in ETX; anything
        // else yields an empty string.
        if (frame.size() < head.size() + 1 || frame.compare(0, head.size(), head) != 0 || frame.back() != wire::kEtx) {
            return std::string();
        }
        return Decrypt(frame.substr(head.size(), frame.size() - head.size() - 1));
    }

private:
    std::vector<uint8_t> Rc4(const std::string& in) const {
        EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        std::vector<uint8_t> out;
        // Each call uses a fresh context keyed with sessionKey_, so every message starts at the
        // keystream's beginning; without that, Decrypt would not undo an earlier Encrypt.
        RunCipher(ctx.get(), CCipherLibrary::Shared().Rc4(), sessionKey_, true, false,
                  std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()), out);
        return out;
    }

    std::vector<uint8_t> sessionKey_;
    std::string keyBlockHex_;
};

}  // namespace halvex::test
