/*
 * Makes one trusted and one untrusted test authority on construction and writes only the trusted
 * one's CA certificate to ca.pem. Each call to Issue asks the chosen authority for a leaf and
 * saves its certificate and private key as two PEM files in the object's own temporary directory.
 * Any failure of an authority is thrown as std::runtime_error carrying the authority's error text.
 */
#include "support/TestCertificates.h"

#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "TestAuthority.h"

namespace halvex::test {

namespace {

// Either pointer may be null, which is how Issue puts the certificate and the key in separate
// files. The key is written without a cipher or passphrase, so a server can load it without a
// prompt.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    if (cert != nullptr) PEM_write_X509(file, cert);
    if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

std::unique_ptr<hostsim::CTestAuthority> NewAuthority(const std::string& commonName) {
    auto authority = std::make_unique<hostsim::CTestAuthority>();
    std::string error;
    if (!authority->Create(error, commonName)) throw std::runtime_error(error);
    return authority;
}

}  // namespace

// dir_ is declared before caFile_, so the directory exists when its path is built. The untrusted
// CA is never written anywhere, so no client can be told to trust it.
TestCertificates::TestCertificates()
    : caFile_(dir_.File("ca.pem")), trusted_(NewAuthority("Halvex Test CA")), unknown_(NewAuthority("Unknown CA")) {
    std::string error;
    if (!trusted_->WriteCaFile(caFile_, error)) throw std::runtime_error(error);
}

TestCertificates::~TestCertificates() = default;

TestCertificates::Leaf TestCertificates::Issue(const std::string& fileStem, const std::vector<std::string>& names,
                                               int validFromDays, int validToDays, bool fromUnknownCa) {
    // Both authorities write to the same stem names in dir_, so a second Issue with the same
    // fileStem overwrites the first pair of files.
    const hostsim::CTestAuthority& issuer = fromUnknownCa ? *unknown_ : *trusted_;
    hostsim::CIssuedCertificate issued;
    std::string error;
    if (!issuer.Issue(names, validFromDays, validToDays, issued, error)) throw std::runtime_error(error);
    Leaf leaf{dir_.File(fileStem + ".crt"), dir_.File(fileStem + ".key")};
    WritePem(leaf.certFile, issued.cert.get(), nullptr);
    WritePem(leaf.keyFile, nullptr, issued.key.get());
    return leaf;
}

}  // namespace halvex::test
