/*
 * A throwaway certificate authority for the simulator's TLS listeners. Create makes a P-256 key
 * and a self-signed CA certificate valid from a day ago for 30 days; WriteCaFile saves that
 * certificate as PEM for clients to trust. Issue signs server certificates with it, carrying the
 * given names as subject alternative names, and NewServerContext wraps one such certificate,
 * shaped by a CertFault, in a TLS server context that also sends the CA. Create must succeed
 * before Issue or NewServerContext, since both sign with caKey_ and chain caCert_.
 */
#include "TestAuthority.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace halvex::hostsim {

namespace {

constexpr long kDaySeconds = 24 * 60 * 60;
constexpr long kValidDays = 30;
// The reserved ".invalid" top-level domain never matches a real host name, so a client checking
// names rejects this certificate.
constexpr const char* kWrongName = "wrong-name.invalid";

// ERR_get_error takes only the oldest queued error; any later ones stay in the thread's queue.
std::string OpenSslError(const char* what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

EvpPkeyPtr NewKey() { return EvpPkeyPtr(EVP_EC_gen("P-256")); }

// The context names both issuer and subject so values such as "hash" and "keyid" can be computed
// from their keys, which is why the public key must be set before extensions are added.
// X509_add_ext stores a copy, so the local extension is freed either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key with this common name, valid from `fromDays` to `toDays` around now,
// issued by issuer (itself when null).
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& commonName, long fromDays, long toDays, X509* issuer) {
    X509Ptr cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 8-byte serial a positive integer, as certificate serials must
    // be.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version value 2 is X.509 v3, needed for extensions. Days turn into second offsets from now:
    // fromDays -1 is 86400 s ago. With no issuer the issuer name is the certificate's own subject,
    // making it self-signed. The certificate is left unsigned, since callers add extensions and
    // the signature must cover them.
    const bool ok = serialSet && X509_set_version(cert.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * kDaySeconds) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * kDaySeconds) &&
                    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>("halvex-hostsim"), -1, -1, 0) &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) &&
                    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1 &&
                    X509_set_pubkey(cert.get(), key) == 1;
    return ok ? std::move(cert) : nullptr;
}

bool IsAddressLiteral(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

// The CA extensions mark it as an issuer allowed to sign certificates, and its "hash" key
// identifier is what the issued certificates' "keyid" authority identifier points at. X509_sign
// runs last so the signature covers every extension.
bool CTestAuthority::Create(std::string& error, const std::string& commonName) {
    caKey_ = NewKey();
    if (!caKey_) {
        error = OpenSslError("CA key");
        return false;
    }
    caCert_ = NewCertificate(caKey_.get(), commonName, -1, kValidDays, nullptr);
    if (!caCert_ || !AddExtension(caCert_.get(), caCert_.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(caCert_.get(), caCert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(caCert_.get(), caCert_.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(caCert_.get(), caKey_.get(), EVP_sha256()) == 0) {
        error = OpenSslError("CA certificate");
        return false;
    }
    return true;
}

// fclose is checked as well, since buffered output can fail only when flushed.
bool CTestAuthority::WriteCaFile(const std::string& path, std::string& error) const {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "Cannot write " + path;
        return false;
    }
    const bool written = PEM_write_X509(file, caCert_.get()) == 1;
    if (std::fclose(file) != 0 || !written) {
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

bool CTestAuthority::Issue(const std::vector<std::string>& names, long fromDays, long toDays,
                           CIssuedCertificate& issued, std::string& error) const {
    std::string alternatives;
    for (const std::string& name : names)
        alternatives += (alternatives.empty() ? "" : ",") + std::string(IsAddressLiteral(name) ? "IP:" : "DNS:") + name;
    issued.key = NewKey();
    issued.cert = issued.key && !names.empty()
                      ? NewCertificate(issued.key.get(), names.front(), fromDays, toDays, caCert_.get())
                      : nullptr;
    if (!issued.cert || !AddExtension(issued.cert.get(), caCert_.get(), NID_subject_alt_name, alternatives) ||
        !AddExtension(issued.cert.get(), caCert_.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(issued.cert.get(), caCert_.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(issued.cert.get(), caCert_.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(issued.cert.get(), caKey_.get(), EVP_sha256()) == 0) {
        error = OpenSslError("server certificate");
        return false;
    }
    return true;
}

// Expired gives validity from two days ago to one day ago; otherwise from one day ago for
// kValidDays. WrongName carries only kWrongName, so the listening address matches no name in it.
SslCtxPtr CTestAuthority::NewServerContext(const std::string& address, CertFault fault, std::string& error) const {
    const bool expired = fault == CertFault::Expired;
    const std::vector<std::string> names = fault == CertFault::WrongName
                                               ? std::vector<std::string>{kWrongName}
                                               : std::vector<std::string>{address, "localhost"};
    CIssuedCertificate issued;
    if (!Issue(names, expired ? -2 : -1, expired ? -1 : kValidDays, issued, error)) return nullptr;
    X509* cert = issued.cert.get();
    EVP_PKEY* key = issued.key.get();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    // The session ID context lets sessions from this context be resumed; sizeof minus one leaves
    // out the terminating zero.
    static const unsigned char kSessionContext[] = "halvex-hostsim";
    // Clients must speak at least TLS 1.2. The context takes its own references to the
    // certificate, key and CA, so the issued pair may go out of scope on return, and the CA is
    // sent along with the leaf.
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1 ||
        SSL_CTX_add1_chain_cert(ctx.get(), caCert_.get()) != 1 ||
        SSL_CTX_set_session_id_context(ctx.get(), kSessionContext, sizeof kSessionContext - 1) != 1) {
        error = OpenSslError("server context");
        return nullptr;
    }
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_SERVER);
    // One ticket a connection is what a client that shows each ticket once needs; a record
    // of a whole TLS packet per read halves the reads.
    SSL_CTX_set_num_tickets(ctx.get(), 1);
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    return ctx;
}

}  // namespace halvex::hostsim
