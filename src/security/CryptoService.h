#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/config/Settings.h"
#include "platform/Mutex.h"

namespace halvex {

struct CSessionKey;

// The one owner of the system's keys: the key container in MOVAREL_KEYS with the RSA
// exchange key pair, the public key text handed to the lanes, the two challenge keys of
// the login, the session-key ciphers of request and response, the database field cipher
// and the card-reader (DUKPT) decryption. Every operation takes the service's one lock
// for its whole run, except the RSA unwrap of a session key, which lets it go (see
// UnwrapSessionKey); any thread may call any operation. The server's one is built by main
// and reached through the server context; tests and tools make their own, over another
// key directory where they like. Failures are values; nothing here throws.
class CCryptoService {
public:
    // Result codes of DecryptDukptData.
    static constexpr int kDukptCipherUnusable = 100254;  // cipher text too long or odd
    static constexpr int kDukptKsnUnusable = 100255;  // KSN not 20 digits, or counter 0

    // A service of its own: keys under keyDirectory; key size, pass phrases, field-key
    // version text and BDK components from settings (built-in values where unset).
    explicit CCryptoService(const CSettings& settings, std::string keyDirectory = "MOVAREL_KEYS");
    ~CCryptoService();
    CCryptoService(const CCryptoService&) = delete;
    CCryptoService& operator=(const CCryptoService&) = delete;

    // Opens (or repairs) the key container, makes sure the exchange pair exists, reads the
    // installation number, publishes the public key and derives the challenge keys; each
    // step logged. False: the start failed and the service stays unusable.
    bool InitCrypto();
    // Forgets every key; later operations fail until the next InitCrypto.
    void ShutdownCrypto();

    // DC1 + upper-case hex of the exchange key's PUBLICKEYBLOB + DC2; empty before start.
    std::string GetPublicKeyText() const;
    // The installation number (decimal text) mixed into the field key; empty before start.
    std::string InstallationNumber() const;

    // length cryptographically random bytes into buffer.
    bool GenerateRandom(size_t length, uint8_t* buffer);

    // RC4 of buffer[0..length) in place under challenge key A, or C when alternate;
    // capacity is the room in buffer (at least length).
    bool EncryptChallenge(uint8_t* buffer, size_t length, size_t capacity, bool alternate);

    // keyBlob: a SIMPLEBLOB from a lane (a session key wrapped under the exchange key).
    // Decrypts the hex cipher text with that session key; plain is the clear text up to
    // its first NUL. False (plain untouched) on a malformed blob, an empty or odd cipher
    // text or a failed decryption. On success the session key is kept, for the request's
    // answer only: EncryptWithSessionKey or ReleaseSessionKey ends it.
    bool DecryptWithSessionKey(const uint8_t* keyBlob, size_t blobLength, const std::string& hexCipher,
                               std::string& plain);
    // Encrypts plain with the blob's session key into upper-case hex of the same length
    // (RC4). A block-cipher session key has no room for its padding and fails. The answer
    // takes the key kept since the request's decryption and wipes it; without one the
    // blob is unwrapped again.
    bool EncryptWithSessionKey(const uint8_t* keyBlob, size_t blobLength, std::string& hexCipher,
                               const std::string& plain);
    // Wipes the key kept for the blob's request, which ends without an encrypted answer
    // (answered in clear, or its queue entry removed). Nothing when none is kept.
    void ReleaseSessionKey(const uint8_t* keyBlob, size_t blobLength);
    // Session keys kept for requests decrypted and not yet answered.
    size_t HeldSessionKeyCount() const;

    // The database field cipher: triple-DES CBC (zero IV, PKCS#5) under a key derived from
    // salt, pass phrase D, the version text and the installation number. Plain texts up
    // to 32767 bytes; hexCipher is left unchanged on failure.
    bool EncryptStrong_db3DES(const std::string& salt, const std::string& plain, std::string& hexCipher);
    // The reverse; plain is emptied first and is the clear text up to its first NUL.
    bool DecryptStrong_db3DES(const std::string& salt, const std::string& hexCipher, std::string& plain);

    // Card data from an encrypting reader: hexCipher (at most 200 upper-case hex digits)
    // under the DUKPT data key of the reader's KSN (20 hex digits). plain gets the
    // decrypted whole 8-byte blocks. On failure plain stays empty and errorCode is
    // kDukptCipherUnusable or kDukptKsnUnusable. Needs no InitCrypto (no exchange key).
    bool DecryptDukptData(const std::string& hexCipher, const std::string& hexKsn, std::string& plain, int& errorCode);

private:
    struct State;
    enum class ContainerState { kOpen, kClosed, kRepairFailed };

    ContainerState OpenContainer() REQUIRES(lock_);
    bool RepairKeySet() REQUIRES(lock_);
    bool LoadExchangeKey(bool haveContainer) REQUIRES(lock_);
    bool PublishKeys() REQUIRES(lock_);
    bool UnwrapSessionKey(const std::string& blob, CSessionKey& key) REQUIRES(lock_);
    bool DeriveFieldKey(const std::string& salt, bool encrypting, uint8_t* key) REQUIRES(lock_);
    void Forget() REQUIRES(lock_);

    mutable CMutex lock_;  // guards everything below and every key use but the RSA unwrap
    const int rsaKeyBits_;
    const std::unique_ptr<State> state_ PT_GUARDED_BY(lock_);
};

}  // namespace halvex
