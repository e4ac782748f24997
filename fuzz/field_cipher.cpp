// Stored field cipher texts (the salt up to the first NUL, then the hex cipher text) as
// the batch reads them back, and an encrypting card reader's block and key serial number
// (the same two texts) as a request carries them.
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [first, second] = fuzz::SplitAtNul(data, size);
    CCryptoService& crypto = fuzz::Crypto();

    std::string plain;
    if (crypto.DecryptStrong_db3DES(first, second, plain)) {
        std::string again;
        if (!crypto.EncryptStrong_db3DES(first, plain, again)) fuzz::Broken();
    }
    // Any text goes in and comes back whole.
    std::string cipher;
    if (second.size() < 32768 && crypto.EncryptStrong_db3DES(first, second, cipher)) {
        std::string back;
        if (!crypto.DecryptStrong_db3DES(first, cipher, back) || back != second.substr(0, second.find('\0')))
            fuzz::Broken();
    }

    std::string card;
    int errorCode = 0;
    if (!crypto.DecryptDukptData(second, first, card, errorCode) && !card.empty()) fuzz::Broken();
    return 0;
}
