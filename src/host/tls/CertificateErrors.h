#pragma once

#include <cstdint>

namespace halvex {

// The certificate chain errors operators see when a Datawire host's certificate is
// refused: the chain policy values (CERT_E_*) and their translations. A verify result
// with no matching value gives the general verification failure 3124 and
// "CERT_E_UNKNOWN".
struct CertificateError {
    int32_t code;
    const char* translation;
};

constexpr int32_t kCertificateCheckFailed = 3124;

// The chain error of an OpenSSL verify result (X509_V_ERR_*, never X509_V_OK).
CertificateError MapVerifyResult(long verifyResult);

}  // namespace halvex
