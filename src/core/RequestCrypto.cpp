#include "core/RequestCrypto.h"

#include "core/ReturnCodes.h"

namespace halvex {

// Placeholders until the crypto service lands: every request fails to decrypt and every
// answer fails to encrypt.
bool DecryptRequestPayload(const std::string&, const std::string&, std::string&) { return false; }
bool EncryptResponsePayload(const std::string&, const std::string&, std::string&) { return false; }
bool DecryptCardReaderData(const std::string&, const std::string&, std::string&, int& errorCode) {
    errorCode = kRcFieldEncryptedBlock;
    return false;
}

}  // namespace halvex
