#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "security/CipherLibrary.h"
#include "security/OpenSslHandles.h"

namespace halvex {

// Host-side key derivation of DUKPT (ANSI X9.24-1, 2009 edition, double-length triple-DES
// keys): from the base derivation key and a reader's key serial number to the initial key,
// the transaction key and the data-encryption key of that transaction. Each object keeps
// one cipher context, so it is used by one thread at a time (the crypto service calls it
// under its lock). Keys are wiped as soon as they are no longer needed.
class CDukpt {
public:
    using Key = std::array<uint8_t, 16>;
    using Ksn = std::array<uint8_t, 10>;

    static constexpr uint32_t kCounterMask = 0x1FFFFF;  // the low 21 bits of the KSN

    enum class Result { kDecrypted, kCipherUnusable, kKsnUnusable };

    explicit CDukpt(const CCipherLibrary& library);

    // Card data from a reader: hexKsn must be 20 characters with a non-zero counter and
    // hexCipher at most 200 characters of even length (hex read by HexPairToByte, so other
    // characters count as 0). plain gets the whole decrypted 8-byte blocks (triple-DES CBC,
    // zero vector, under the data key); it stays empty unless the result is kDecrypted.
    Result DecryptData(const Key& bdk, const std::string& hexCipher, const std::string& hexKsn, std::string& plain);

    static uint32_t TransactionCounter(const Ksn& ksn);

    // Initial key: the KSN's first 8 bytes without counter bits, encrypted under the BDK
    // (left half) and under the BDK XOR C0C0C0C000000000C0C0C0C000000000 (right half).
    bool InitialKey(const Key& bdk, const Ksn& ksn, Key& ipek);
    // Transaction key: one non-reversible generation step per set counter bit, highest first.
    bool TransactionKey(const Key& ipek, const Ksn& ksn, Key& key);
    // Data key: the data-request variant (0xFF into byte 5 of each half), each half then
    // encrypted under the variant itself.
    bool DataKey(const Key& transactionKey, Key& dataKey);
    // All three in a row.
    bool DataKeyFor(const Key& bdk, const Ksn& ksn, Key& dataKey);

    // Triple-DES encryption of one block under a double-length key (K1 K2 K1).
    bool EncryptBlock(const Key& key, std::span<const uint8_t, 8> in, uint8_t* out);

private:
    bool NonReversibleStep(Key& key, const std::array<uint8_t, 8>& serial);
    bool DesEncryptBlock(std::span<const uint8_t, 8> key, const std::array<uint8_t, 8>& in, uint8_t* out);

    const CCipherLibrary& library_;
    EvpCipherCtxPtr ctx_;
};

}  // namespace halvex
