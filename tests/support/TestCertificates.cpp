#include "support/TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace halvex::test {

namespace {

constexpr long kDay = 24 * 60 * 60;

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial, long fromSeconds, long toSeconds) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_pubkey(cert, key);
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    if (cert != nullptr) PEM_write_X509(file, cert);
    if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

bool IsAddress(const std::string& name) {
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1;
}

}  // namespace

struct TestCertificates::Authority {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = nullptr;

    explicit Authority(const std::string& commonName) {
        cert = NewCertificate(key, commonName, 1, -kDay, 365 * kDay);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        X509_sign(cert, key, EVP_sha256());
    }
    ~Authority() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCertificates::TestCertificates()
    : caFile_(dir_.File("ca.pem")), trusted_(new Authority("Halvex Test CA")), unknown_(new Authority("Unknown CA")) {
    WritePem(caFile_, trusted_->cert, nullptr);
}

TestCertificates::~TestCertificates() {
    delete trusted_;
    delete unknown_;
}

TestCertificates::Leaf TestCertificates::Issue(const std::string& fileStem, const std::vector<std::string>& names,
                                               int validFromDays, int validToDays, bool fromUnknownCa) {
    static long serial = 100;
    const Authority& issuer = fromUnknownCa ? *unknown_ : *trusted_;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = NewCertificate(key, names.front(), ++serial, validFromDays * kDay, validToDays * kDay);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer.cert));
    std::string alternatives;
    for (const std::string& name : names)
        alternatives += (alternatives.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    AddExtension(cert, issuer.cert, NID_subject_alt_name, alternatives);
    AddExtension(cert, issuer.cert, NID_ext_key_usage, "serverAuth");
    X509_sign(cert, issuer.key, EVP_sha256());

    Leaf leaf{dir_.File(fileStem + ".crt"), dir_.File(fileStem + ".key")};
    WritePem(leaf.certFile, cert, nullptr);
    WritePem(leaf.keyFile, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return leaf;
}

}  // namespace halvex::test
