// A request's key blob and cipher text: the input up to its first NUL is the blob (as the
// lane's DC1..DC2 block carries it, before hex), the rest the hex cipher text. Also read
// as the public key blob a lane is handed.
#include <span>
#include <vector>

#include "security/KeyBlob.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [blob, cipher] = fuzz::SplitAtNul(data, size);
    const auto* blobBytes = reinterpret_cast<const uint8_t*>(blob.data());

    uint32_t algorithm = 0;
    std::vector<uint8_t> wrapped;
    if (ParseSimpleBlob({blobBytes, blob.size()}, 128, algorithm, wrapped) && wrapped.size() != 128) fuzz::Broken();
    ImportPublicKeyBlob({blobBytes, blob.size()}, nullptr);
    CSessionKey key;
    if (SessionKeyFromPayload(algorithm, {blobBytes, blob.size()}, key) && key.bytes.size() != 16 &&
        key.bytes.size() != 24)
        fuzz::Broken();

    std::string plain;
    CCryptoService& crypto = fuzz::Crypto();
    if (crypto.DecryptWithSessionKey(blobBytes, blob.size(), cipher, plain)) {
        std::string answer;
        crypto.EncryptWithSessionKey(blobBytes, blob.size(), answer, plain);
    }
    crypto.ReleaseSessionKey(blobBytes, blob.size());
    if (crypto.HeldSessionKeyCount() != 0) fuzz::Broken();
    return 0;
}
