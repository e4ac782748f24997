/*
 * Turns a hex key block into the byte blob by which the crypto service finds a session key, then
 * has the service decrypt a request, encrypt its answer or release that key; card reader data goes
 * straight to the service. The blob is rebuilt from hex on every call.
 */
#include "core/RequestCrypto.h"

#include <cstdint>
#include <vector>

#include "security/CryptoService.h"
#include "security/Hex.h"

namespace halvex {

namespace {

// An empty key block fails before conversion, so no session call reaches the service with an empty
// blob.
bool KeyBlobOf(const std::string& keyBlockHex, std::vector<uint8_t>& blob) {
    return !keyBlockHex.empty() && TranslateHexStringToByteArray(keyBlockHex, blob);
}

}  // namespace

bool DecryptRequestPayload(CCryptoService& crypto, const std::string& keyBlockHex, const std::string& hexCipher,
                           std::string& plain) {
    std::vector<uint8_t> blob;
    return KeyBlobOf(keyBlockHex, blob) && crypto.DecryptWithSessionKey(blob.data(), blob.size(), hexCipher, plain);
}

bool EncryptResponsePayload(CCryptoService& crypto, const std::string& keyBlockHex, const std::string& plain,
                            std::string& hexCipher) {
    std::vector<uint8_t> blob;
    return KeyBlobOf(keyBlockHex, blob) && crypto.EncryptWithSessionKey(blob.data(), blob.size(), hexCipher, plain);
}

void ReleaseRequestKey(CCryptoService& crypto, const std::string& keyBlockHex) {
    std::vector<uint8_t> blob;
    if (KeyBlobOf(keyBlockHex, blob)) crypto.ReleaseSessionKey(blob.data(), blob.size());
}

bool DecryptCardReaderData(CCryptoService& crypto, const std::string& hexBlock, const std::string& hexKsn,
                           std::string& plain, int& errorCode) {
    return crypto.DecryptDukptData(hexBlock, hexKsn, plain, errorCode);
}

}  // namespace halvex
