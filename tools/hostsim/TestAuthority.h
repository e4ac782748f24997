#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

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

// The simulator's own test certificate authority, made fresh at every start: a P-256 key
// and a self-signed CA certificate (the only file written: the CA certificate, for the
// server's trusted_ca_file; no private key ever leaves memory), and the TLS server contexts
// of the listening addresses, each with a certificate for "localhost" and that address.
// Owned by main; Create before use, then read-only (any thread).
class CTestAuthority {
public:
    bool Create(std::string& error);
    bool WriteCaFile(const std::string& path, std::string& error) const;

    // A TLS 1.2+ server context whose certificate names "localhost" and the address (or,
    // with WrongName, only "wrong-name.invalid"; with Expired, it ended yesterday).
    SslCtxPtr NewServerContext(const std::string& address, CertFault fault, std::string& error) const;

private:
    EvpPkeyPtr caKey_;
    X509Ptr caCert_;
};

}  // namespace halvex::hostsim
