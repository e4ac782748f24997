/*
 * Translates an OpenSSL certificate verify result into the chain error code and text that
 * operators see, by a linear search of one fixed table. Several OpenSSL results share one error:
 * for example, both an expired certificate and one not yet valid report the expired value with the
 * same text. Any result with no row falls back to the general failure 3124.
 */
#include "host/tls/CertificateErrors.h"

#include <openssl/x509_vfy.h>

namespace halvex {

namespace {

// The chain policy values of the channel, written as the unsigned values they are.
constexpr int32_t Value(uint32_t bits) { return static_cast<int32_t>(bits); }

// Value keeps each constant's bit pattern while storing it in the signed int32_t field of
// CertificateError, so the codes compare equal to the same values written unsigned.
constexpr int32_t kCertExpired = Value(0x800B0101);
constexpr int32_t kCertRole = Value(0x800B0103);
constexpr int32_t kCertPathLength = Value(0x800B0104);
constexpr int32_t kCertCritical = Value(0x800B0105);
constexpr int32_t kCertMalformed = Value(0x800B0108);
constexpr int32_t kCertUntrustedRoot = Value(0x800B0109);
constexpr int32_t kCertChaining = Value(0x800B010A);
constexpr int32_t kTrustFail = Value(0x800B010B);
constexpr int32_t kCertRevoked = Value(0x800B010C);
constexpr int32_t kCertRevocationFailure = Value(0x800B010E);
constexpr int32_t kCertNameMismatch = Value(0x800B010F);
constexpr int32_t kCertWrongUsage = Value(0x800B0110);

// One table entry: the OpenSSL result on the left and the complete error given back for it on the
// right.
struct VerifyRow {
    long verifyResult;
    CertificateError error;
};

// Each OpenSSL result with the chain error of the same case. The values OpenSSL has no
// check for (validity period nesting, purpose, untrusted test root) are never produced.
constexpr VerifyRow kRows[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, {kCertExpired, "SSL Certificate is Expired."}},
    {X509_V_ERR_CERT_NOT_YET_VALID, {kCertExpired, "SSL Certificate is Expired."}},
    {X509_V_ERR_INVALID_CA, {kCertRole, "CERT_E_ROLE"}},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, {kCertPathLength, "CERT_E_PATHLENCONST"}},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, {kCertCritical, "CERT_E_CRITICAL"}},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, {kCertMalformed, "CERT_E_MALFORMED"}},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, {kCertMalformed, "CERT_E_MALFORMED"}},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, {kCertMalformed, "CERT_E_MALFORMED"}},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_CERT_UNTRUSTED, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_CERT_REJECTED, {kCertUntrustedRoot, "SSL Certificate - Untrusted Root"}},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, {kCertChaining, "CERT_E_CHAINING"}},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, {kCertChaining, "CERT_E_CHAINING"}},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, {kTrustFail, "TRUST_E_FAIL"}},
    {X509_V_ERR_CERT_REVOKED, {kCertRevoked, "SSL Certificate Has Been Revoked."}},
    {X509_V_ERR_UNABLE_TO_GET_CRL, {kCertRevocationFailure, "CERT_E_REVOCATION_FAILURE"}},
    {X509_V_ERR_HOSTNAME_MISMATCH, {kCertNameMismatch, "SSL Certificate Common Name Does Not Match."}},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, {kCertNameMismatch, "SSL Certificate Common Name Does Not Match."}},
    {X509_V_ERR_INVALID_PURPOSE, {kCertWrongUsage, "CERT_E_WRONG_USAGE"}},
};

}  // namespace

// Rows are checked in order and the first equal verifyResult wins; every OpenSSL result appears in
// only one row, so the order of rows does not change the answer. The translations are string
// literals, so the returned pointer stays valid for the life of the program.
CertificateError MapVerifyResult(long verifyResult) {
    for (const VerifyRow& row : kRows)
        if (row.verifyResult == verifyResult) return row.error;
    // Any other value, including X509_V_OK if a caller passes it, ends here.
    return {kCertificateCheckFailed, "CERT_E_UNKNOWN"};
}

}  // namespace halvex
