/*
 * Runs the built halvex-hostsim program as a child process on six loopback addresses and talks to
 * it over TLS through a small client of the file's own. SetUp picks a free port, starts the
 * program with per-address options and waits for its ready line; TearDown sends SIGTERM and
 * expects exit code 0. Requests come from the server's own envelope and record builders, so the
 * simulator is checked against what the server really sends. The tests cover discovery and ping, a
 * one-time time-out, a fault per amount, a settlement session and the certificate served per
 * address. The journal is read back to check that no full card number is written.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/HostRecordFixture.h"
#include "core/TranCodes.h"
#include "host/datawire/DatawireEnvelope.h"
#include "platform/Socket.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// Bounds the TCP connect and every socket read and write of the client.
constexpr int kWaitMs = 5000;

// A Datawire client of our own, enough to talk to the simulator: TLS with the simulator's
// CA and a host-name check, one request at a time, replies read by Content-Length or
// until the connection ends, every wait bounded.
class TestClient {
public:
    ~TestClient() { Close(); }

    // 0 when connected and verified; else the verify result, or -1 when no connection.
    long Connect(const std::string& address, int port, const std::string& caFile, const std::string& name) {
        fd_ = ConnectTcp(address, port, kWaitMs);
        if (fd_ < 0) return -1;
        SetSocketTimeouts(fd_, kWaitMs);
        ctx_ = SSL_CTX_new(TLS_client_method());
        // Only the simulator's CA is trusted, and SSL_set1_host makes the handshake check the
        // certificate's name; the certificate cases expect an address given as the name to be
        // checked as an IP address.
        SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, name.c_str());
        SSL_set_fd(ssl_, fd_);
        // A failed handshake is told apart by the verify result: certificate errors are returned
        // as they are, and any failure that leaves X509_V_OK gives -1, the same as a failed TCP
        // connect.
        if (SSL_connect(ssl_) == 1) return 0;
        const long result = SSL_get_verify_result(ssl_);
        return result == X509_V_OK ? -1 : result;
    }

    // Sends one request and returns the whole reply ("" when none came).
    std::string Exchange(const std::string& request) {
        if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return {};
        std::string reply;
        char chunk[4096];
        // Reads until Complete sees the whole body, or until SSL_read returns 0 or less, which
        // covers a closed connection and the 5 s socket time-out; a request the server drops thus
        // yields an empty reply.
        while (!Complete(reply)) {
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0) break;
            reply.append(chunk, static_cast<size_t>(n));
        }
        return reply;
    }

    // The members are reset after freeing, so a second Close, such as the destructor's, frees
    // nothing twice.
    void Close() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
        ssl_ = nullptr;
        ctx_ = nullptr;
        fd_ = -1;
    }

private:
    // Done only when the blank line and a Content-Length inside the header are both present and
    // enough body has arrived. With the header ending at offset 100 and Content-Length 20, the
    // reply needs at least 124 bytes, since the four CR LF CR LF bytes are not body.
    static bool Complete(const std::string& reply) {
        const size_t headEnd = reply.find("\r\n\r\n");
        const size_t length = reply.find("Content-Length: ");
        if (headEnd == std::string::npos || length == std::string::npos || length > headEnd) return false;
        // 16 is the length of "Content-Length: ", so stoul starts at the digits and stops at the
        // CR.
        return reply.size() - headEnd - 4 >= std::stoul(reply.substr(length + 16));
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Requests written by the server's own envelope builders, from the fixture's merchant and
// terminal (no DID).
std::string Post(const std::string& block) {
    DatawireOptions options;
    options.merchantId = "445566778899001";
    options.terminalId = "00112233";
    return BuildDatawirePost("localhost", RequestClientId(options, "0000001V000500"), block);
}

std::string Transaction(const std::string& record) {
    return Post(
        XmlRequestBlock("Transaction", {{"ServiceID", kDatawireServiceId}, {"Payload", PayloadEscape(record)}}));
}
// Session requests name their session by its context instead of a service id.
std::string Session(const char* kind, const std::string& context, const std::string& payload) {
    return Post(XmlRequestBlock(kind, {{"SessionContext", context}, {"Payload", PayloadEscape(payload)}}));
}
std::string Ping() { return Post(XmlRequestBlock("Ping", {{"ServiceID", kDatawireServiceId}})); }

// 12 is the length of the StatusCode=" prefix; the result is the text up to the next quote, or
// empty when the reply has no status.
std::string StatusCode(const std::string& reply) {
    const size_t at = reply.find("StatusCode=\"");
    return at == std::string::npos ? "" : reply.substr(at + 12, reply.find('"', at + 12) - at - 12);
}

// The real halvex-hostsim on loopback, in the test's working directory:
//   127.0.0.1 normal, .2 pings 40 ms, .3 answers AuthenticationError, .4 has a certificate
//   for another name, .5 an expired one, .6 is refused.
class HostSimProgramTest : public HostRecordFixture {
protected:
    void SetUp() override {
        HostRecordFixture::SetUp();
        port_ = FreeLoopbackPort();
        sim_ = std::make_unique<ChildProcess>(
            BuiltProgram("halvex-hostsim"),
            std::vector<std::string>{"--listen",   "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6",
                                     "--port",     std::to_string(port_),
                                     "--ca-file",  "ca.pem",
                                     "--journal",  "journal.jsonl",
                                     "--discover", "127.0.0.2,localhost",
                                     "--ping-ms",  "127.0.0.2=40",
                                     "--status",   "127.0.0.3=AuthenticationError",
                                     "--cert",     "127.0.0.4=wrong-name",
                                     "--cert",     "127.0.0.5=expired",
                                     "--refuse",   "127.0.0.6",
                                     "--slow-ms",  "300"},
            workingDir_.Path());
        // Polls the output every 20 ms, at most 500 times, so about 10 s in all; the assertion
        // below prints the program's error output if the ready line never came.
        for (int i = 0; i < 500 && sim_->Output().find("halvex-hostsim ready") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(sim_->Output().find("halvex-hostsim ready"), std::string::npos) << sim_->Errors();
    }
    void TearDown() override {
        sim_->Signal(SIGTERM);
        EXPECT_EQ(sim_->Wait(), 0);
        HostRecordFixture::TearDown();
    }

    // The name checked defaults to localhost; tests on other addresses pass the address itself as
    // the name.
    long Connect(TestClient& client, const std::string& address, const std::string& name = "localhost") {
        return client.Connect(address, port_, CaFile(), name);
    }
    std::string CaFile() const { return (workingDir_.Path() / "ca.pem").string(); }
    std::string Journal() const { return ReadFile(workingDir_.Path() / "journal.jsonl"); }

    std::string SaleRecord(const char* cents) {
        CTransaction t = Swiped(kTranSale, "VISA");
        t.authorizeAmount = cents;
        t.BuildHostRequest(context_.parameters, clock_);
        return t.hostRequest;
    }

    int port_ = 0;
    std::unique_ptr<ChildProcess> sim_;
};

TEST_F(HostSimProgramTest, DiscoveryListsTheConfiguredHostsAndPingAnswersTheirTime) {
    TestClient client;
    ASSERT_EQ(Connect(client, "127.0.0.1"), 0);
    const std::string discovery = client.Exchange(BuildDatawireDiscoveryGet("localhost"));
    EXPECT_TRUE(discovery.starts_with("HTTP/1.1 200"));
    EXPECT_EQ(StatusCode(discovery), "OK");
    EXPECT_NE(discovery.find("<URL>https://127.0.0.2/sd</URL>"), std::string::npos);
    EXPECT_LT(discovery.find("127.0.0.2/sd"), discovery.find("<URL>https://localhost/sd</URL>"));

    TestClient pinged;
    ASSERT_EQ(Connect(pinged, "127.0.0.2", "127.0.0.2"), 0);
    // 40 is the --ping-ms value given for 127.0.0.2.
    EXPECT_EQ(GetXmlElement(pinged.Exchange(Ping()), "TransactionTimeMs"), "40");
}

TEST_F(HostSimProgramTest, TimeoutOnceThenApprovedOnTheSameConnectionAndTheJournalHoldsNoCardNumber) {
    TestClient client;
    ASSERT_EQ(Connect(client, "127.0.0.1"), 0);
    // The same request goes twice over one connection: the amount 1091 answers Timeout the first
    // time only and approves the second time.
    const std::string request = Transaction(SaleRecord("1091"));
    EXPECT_EQ(StatusCode(client.Exchange(request)), "Timeout");
    const std::string reply = client.Exchange(request);
    EXPECT_EQ(StatusCode(reply), "OK");
    EXPECT_EQ(GetXmlElement(reply, "ReturnCode"), "000");
    EXPECT_TRUE(PayloadUnescape(GetXmlElement(reply, "Payload"))
                    .starts_with("1\x1C"
                                 "AP"));

    const std::string journal = Journal();
    EXPECT_NE(journal.find("\"kind\":\"Transaction\""), std::string::npos);
    EXPECT_NE(journal.find("\"fault\":\"status-timeout-once\""), std::string::npos);
    EXPECT_NE(journal.find("XXXXXXXXXXXX1111=XXXXXXX"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(journal.find("2512101"), std::string::npos);
}

struct FaultCase {
    const char* name;
    const char* address;
    const char* cents;
    const char* expected;  // a text the reply must start with or contain; "" for no reply
};

const FaultCase kFaults[] = {
    {"HostSwitchStatus", "127.0.0.3", "1000", "StatusCode=\"AuthenticationError\""},
    {"ReturnCode", "127.0.0.1", "1093", "<ReturnCode>006</ReturnCode>"},
    {"HttpError", "127.0.0.1", "1094", "HTTP/1.1 500"},
    {"ConnectionClose", "127.0.0.1", "1095", "Connection: close"},
    {"SlowStillAnswers", "127.0.0.1", "1098", "<ReturnCode>000</ReturnCode>"},
    {"DroppedWithoutReply", "127.0.0.1", "1099", ""},
    {"CloseNotifyInsteadOfTheAnswer", "127.0.0.1", "1080", ""},
    {"GatewayTimeout", "127.0.0.1", "1081", "HTTP/1.1 504"},
    {"GarbageInsteadOfTheAnswer", "127.0.0.1", "1082", "GARBLED"},
    {"DatawireCode", "127.0.0.1", "1085", "<ReturnCode>203</ReturnCode>"},
};

class HostSimFaultTest : public HostSimProgramTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HostSimFaultTest, AnswersWithTheFault) {
    TestClient client;
    ASSERT_EQ(Connect(client, GetParam().address, GetParam().address), 0);
    const std::string reply = client.Exchange(Transaction(SaleRecord(GetParam().cents)));
    if (*GetParam().expected == '\0') {
        EXPECT_EQ(reply, "");
    } else {
        EXPECT_NE(reply.find(GetParam().expected), std::string::npos) << reply;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostSimFaultTest, ::testing::ValuesIn(kFaults), CaseName());

TEST_F(HostSimProgramTest, SettlementSessionEndsWithAControlNumber) {
    const std::string fs = "\x1C";
    TestClient client;
    ASSERT_EQ(Connect(client, "127.0.0.1"), 0);
    // The header carries the same merchant and terminal ids that Post puts into every envelope.
    const std::string header =
        "E.445566778899001"
        "00112233" +
        fs + "@@@@" + fs + "98";
    const std::string started = client.Exchange(Post(
        XmlRequestBlock("InitiateSession", {{"ServiceID", kDatawireServiceId}, {"Payload", PayloadEscape(header)}})));
    const std::string context = GetXmlElement(started, "SessionContext");
    ASSERT_FALSE(context.empty()) << started;
    EXPECT_EQ(PayloadUnescape(GetXmlElement(started, "Payload")), "0" + fs + "OK");
    // One swiped item of 10.00: fields 3, 4, 7, 22 and 23.
    const std::string detail = "B.95" + fs + "r@F@" + fs + "11" + fs + "1000" + fs + "4111111111111111=2512" + fs +
                               "1114" + fs + "012345" + fs + "1" + fs;
    EXPECT_EQ(
        PayloadUnescape(GetXmlElement(client.Exchange(Session("SessionTransaction", context, detail)), "Payload")),
        "0" + fs + "OK");
    const std::string trailer = "B.99" + fs + "@@A`" + fs + "99" + fs + "001" + fs + "00001000";
    const std::string accepted =
        PayloadUnescape(GetXmlElement(client.Exchange(Session("SessionTransaction", context, trailer)), "Payload"));
    EXPECT_TRUE(accepted.starts_with("0" + fs + "OK")) << accepted;
    // The reply is the 4 characters of "0", the separator and "OK", followed by 6 more for the
    // control number.
    EXPECT_EQ(accepted.size(), 4u + 6u);
    EXPECT_EQ(StatusCode(client.Exchange(Session("TerminateSession", context, ""))), "OK");
    // A second terminate of the same context is refused, which shows the first one ended the
    // session.
    EXPECT_EQ(StatusCode(client.Exchange(Session("TerminateSession", context, ""))), "WrongSessionContext");
    EXPECT_EQ(Journal().find("4111111111111111"), std::string::npos);
}

struct CertificateCase {
    const char* name;
    const char* address;
    const char* verifyName;
    long result;
};

const CertificateCase kCertificates[] = {
    {"LocalhostName", "127.0.0.1", "localhost", X509_V_OK},
    {"AddressName", "127.0.0.2", "127.0.0.2", X509_V_OK},
    {"OtherAddressIsNotNamed", "127.0.0.1", "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"WrongName", "127.0.0.4", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
    {"Expired", "127.0.0.5", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
    {"Refused", "127.0.0.6", "localhost", -1},
};

class HostSimCertificateTest : public HostSimProgramTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(HostSimCertificateTest, ServesTheCertificateOfItsAddress) {
    TestClient client;
    EXPECT_EQ(Connect(client, GetParam().address, GetParam().verifyName), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Certificates, HostSimCertificateTest, ::testing::ValuesIn(kCertificates), CaseName());

}  // namespace
}  // namespace halvex::test
