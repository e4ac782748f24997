#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "security/OpenSslHandles.h"

namespace halvex::hostsim {

// What a listening address's certificate is made to get wrong, to show the server's checks.
enum class CertFault { None, Expired, WrongName };

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A key and the certificate issued for it.
struct CIssuedCertificate {
    X509Ptr cert;
    EvpPkeyPtr key;
};

// A test certificate authority made fresh in memory: a P-256 key and a self-signed CA
// certificate, and server certificates issued by it. The simulator makes one at every
// start (the only file it writes is the CA certificate, for the server's
// trusted_ca_file; no private key leaves memory) with the TLS server contexts of its
// listening addresses; the TLS tests make theirs the same way. Create before use, then
// read-only (any thread).
class CTestAuthority {
public:
    bool Create(std::string& error, const std::string& commonName = "halvex-hostsim test CA");
    bool WriteCaFile(const std::string& path, std::string& error) const;

    // A server certificate for `names` (DNS names or IPv4 literals; the first is also the
    // common name), valid from fromDays to toDays around now.
    bool Issue(const std::vector<std::string>& names, long fromDays, long toDays, CIssuedCertificate& issued,
               std::string& error) const;

    // A TLS 1.2+ server context whose certificate names "localhost" and the address (or,
    // with WrongName, only "wrong-name.invalid"; with Expired, it ended yesterday).
    SslCtxPtr NewServerContext(const std::string& address, CertFault fault, std::string& error) const;

private:
    EvpPkeyPtr caKey_;
    X509Ptr caCert_;
};

}  // namespace halvex::hostsim
