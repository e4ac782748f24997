#pragma once

#include <string>

namespace halvex {

class CCryptoService;

// The crypto steps of the client protocol as the transaction layer needs them: the key
// block arrives as hex text and is turned into the session key blob here; the ciphers
// themselves belong to the crypto service, which the caller passes in. Any thread.

// Decrypts the hex payload of a request with the session key of the key block. False for
// an empty or odd-length key block and for any decryption failure.
bool DecryptRequestPayload(CCryptoService& crypto, const std::string& keyBlockHex, const std::string& hexCipher,
                           std::string& plain);

// Encrypts an answer document under the key block; hexCipher is the payload to frame.
// The request's session key, kept since its decryption, ends here.
bool EncryptResponsePayload(CCryptoService& crypto, const std::string& keyBlockHex, const std::string& plain,
                            std::string& hexCipher);

// Ends the session key of a request that leaves without an encrypted answer.
void ReleaseRequestKey(CCryptoService& crypto, const std::string& keyBlockHex);

// The clear data of an encrypting card reader; on failure errorCode is the request's
// return code (100254 unusable block, 100255 unusable key serial number).
bool DecryptCardReaderData(CCryptoService& crypto, const std::string& hexBlock, const std::string& hexKsn,
                           std::string& plain, int& errorCode);

}  // namespace halvex
