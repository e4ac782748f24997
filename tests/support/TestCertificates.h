#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace halvex::hostsim {
class CTestAuthority;
}  // namespace halvex::hostsim

namespace halvex::test {

// A test CA and server certificates made on the spot by the simulator's test authority
// (EC P-256), written as PEM files into a temporary directory, and a second CA that
// nobody trusts. For TLS tests and benchmarks against a server on loopback.
class TestCertificates {
public:
    struct Leaf {
        std::string certFile;
        std::string keyFile;
    };

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA that the client is told to trust.
    const std::string& CaFile() const { return caFile_; }

    // A server certificate for the names (DNS names or IPv4 literals), valid from
    // validFromDays to validToDays around now, issued by the trusted CA or, with
    // fromUnknownCa, by a CA nobody trusts.
    Leaf Issue(const std::string& fileStem, const std::vector<std::string>& names, int validFromDays = -1,
               int validToDays = 30, bool fromUnknownCa = false);

private:
    ScopedTempDir dir_;
    std::string caFile_;
    std::unique_ptr<hostsim::CTestAuthority> trusted_;
    std::unique_ptr<hostsim::CTestAuthority> unknown_;
};

}  // namespace halvex::test
