#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "security/OpenSslHandles.h"

namespace halvex {

// The persistent key container: a directory (MOVAREL_KEYS in the working directory)
// holding the RSA exchange key pair as an owner-only PEM file named after the container,
// and the installation number in installation.id. The key set is the key file: it can be
// opened, created empty, deleted and given a key, with the result codes of a key
// container (0 on success, else a code of CryptoError.h). Owned by the crypto service and used under its lock only.
class CKeyContainer {
public:
    static constexpr const char* kDirectoryName = "MOVAREL_KEYS";
    static constexpr const char* kContainerName = "Halvex{6C1F2A9E-3B47-4D85-9E20-71A4C5D3B816}";

    // clock: dates the name a damaged key file is moved aside to.
    CKeyContainer(std::string directory, OSSL_LIB_CTX* library, const IClock& clock = SystemClock());

    // Opens the key set: the directory must exist, and a key file in it must hold an RSA
    // key pair. Success leaves the pair (if any) loaded. kNteBadKeySet without the
    // directory, kNteBadKeyState for a key file that was read but holds no usable pair;
    // a key file that cannot be read gives the system's error number and its path in
    // FailedPath, for the start to refuse rather than replace it.
    uint32_t Open();
    const std::string& FailedPath() const { return failedPath_; }
    // Creates an empty key set (the owner-only directory); kNteExists when a key file is there.
    uint32_t CreateKeySet();
    // Forgets the loaded key pair (the files stay).
    void Close();
    // Takes the key file out of the key set: it is moved aside under a dated name in the
    // same directory (movedTo), never deleted, so a key damaged by accident can still be
    // recovered. The directory and the installation number stay.
    uint32_t DeleteKeySet(std::string& movedTo);
    // The loaded exchange key pair, or kNteNoKey.
    uint32_t GetExchangeKey(EVP_PKEY*& key) const;
    // Generates a pair of the given size, stores it owner-only and keeps it loaded.
    uint32_t GenerateExchangeKey(int bits);
    // Reads the installation number, creating a random non-zero one when the file is
    // missing; kNteBadData when the stored text is not a non-zero decimal number.
    uint32_t LoadInstallationNumber(std::string& number);

    // The directory and the files that hold the secrets.
    std::vector<std::string> SecretPaths() const;

    std::string KeyFilePath() const;
    std::string InstallationFilePath() const;

private:
    const std::string directory_;
    OSSL_LIB_CTX* const library_;
    const IClock& clock_;
    EvpPkeyPtr key_;
    std::string failedPath_;
};

}  // namespace halvex
