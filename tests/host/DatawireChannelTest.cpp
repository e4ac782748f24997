/*
 * Tests of CDatawireChannel against a local TlsTestServer. The fixture starts a security provider
 * on a shared test CA and builds a channel to localhost. Serve installs a per-connection handler
 * on a new server and points the channel at its port, which rebuilds the channel, so Serve must
 * precede Connect. Tests then drive Connect and the build-and-exchange calls or the lower send and
 * receive calls. They check error codes and texts, log lines, payload unescaping, session
 * resumption, metrics, reply bounds and whether a failure leaves the request in doubt.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ServerMetrics.h"
#include "host/HostFixture.h"
#include "host/datawire/DatawireChannel.h"
#include "platform/Event.h"
#include "support/CaseName.h"
#include "support/ServerUnderTest.h"
#include "support/TestCertificates.h"
#include "support/TlsTestServer.h"

namespace halvex::test {
namespace {

// The client reference passed to every transaction and ping build.
constexpr const char* kClientRef = "0000042V000500";

// One set of certificates for the whole program: making keys is the slow part.
struct Certificates {
    TestCertificates maker;
    TestCertificates::Leaf valid = maker.Issue("valid", {"localhost", "127.0.0.1"});
    TestCertificates::Leaf expired = maker.Issue("expired", {"localhost"}, -10, -1);
    TestCertificates::Leaf otherName = maker.Issue("other", {"other.example.net"});
    TestCertificates::Leaf unknownCa = maker.Issue("unknown", {"localhost"}, -1, 30, true);
};

// The function-local static is built on first use and shared by every test.
Certificates& Certs() {
    static Certificates certificates;
    return certificates;
}

// The payload escapes a byte as "|" plus two hex digits: "APPROVED|1c123" is read back as
// APPROVED, FS, 123, and "SALE 1" is sent as "SALE|201".
const std::string kApproval = HttpReply(DatawireDocument("OK", "0", "\t\t<Payload>APPROVED|1c123</Payload>\r\n"));

class DatawireChannelTest : public HostFixture {
protected:
    // Parameters are set before RenewChannel because the channel is built with Options().
    // Parameter 11 carries the certificate check's "Y" or "N".
    void SetUp() override {
        HostFixture::SetUp();
        SetParameters({{11, "Y"}, {18, "3"}});
        // The provider trusts the test CA, so the valid leaf verifies.
        ASSERT_TRUE(provider_.Start(Certs().maker.CaFile()));
        RenewChannel();
    }
    void TearDown() override {
        // Disconnecting first lets the handler's final ReadRequest return before the server is
        // destroyed.
        channel_->Disconnect();
        server_.reset();
        HostFixture::TearDown();
    }

    void Serve(TlsTestServer::Handler handler, const TestCertificates::Leaf& leaf = Certs().valid) {
        // Assigning server_ destroys the previous server; ListenOn then rebuilds the channel on
        // the new port.
        server_ = std::make_unique<TlsTestServer>(leaf.certFile, leaf.keyFile, std::move(handler));
        ListenOn(server_->Port());
    }

    // Datawire connections go to this loopback port from now on.
    void ListenOn(int port) {
        services_.settings.datawirePort = port;
        RenewChannel();
    }

    // A new channel under the settings and parameters of now, to the last channel's host.
    void RenewChannel() {
        // The host is carried over, so a SetHost made before the renewal survives it; the first
        // channel uses localhost.
        const std::string host = channel_ ? channel_->GetHost() : "localhost";
        channel_ = std::make_unique<CDatawireChannel>(provider_, Options());
        channel_->SetHost(host);
    }

    // Answers each request with the next reply, keeping what arrived.
    void ServeReplies(std::vector<std::string> replies) {
        // Replies are captured by value because the handler outlives this call. An empty request
        // means the client has gone and ends the handler early, and ServeReplies({}) gives a host
        // that finishes the handshake but never answers.
        Serve([this, replies](TlsServerConnection& connection) {
            if (!connection.Handshake()) return;
            for (const std::string& reply : replies) {
                const std::string request = connection.ReadRequest();
                if (request.empty()) return;
                Record(request);
                connection.Send(reply);
            }
            connection.ReadRequest();  // until the client goes
        });
    }

    void Record(const std::string& request) {
        // lock_ guards requests_, which is written by the handler and read by the test through
        // Requests.
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_;
    }

    std::string ReadLog() {
        // The writer is flushed first so the latest lines are in the files read back.
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    // The channel's shutdown event, set 50 ms from now by the returned thread.
    std::thread ShutDownSoon(CEvent& shutdown) {
        // The event is captured by reference, so callers must join the thread before the event
        // goes out of scope, as both callers do.
        channel_->SetShutdownEvent(&shutdown);
        return std::thread([&shutdown] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shutdown.Set();
        });
    }

    CSecurityProvider provider_;
    std::unique_ptr<CDatawireChannel> channel_;  // renewed when the settings change
    std::unique_ptr<TlsTestServer> server_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

TEST_F(DatawireChannelTest, TransactionReachesTheServerAsBuiltAndItsReplyIsRead) {
    ServeReplies({kApproval, kApproval});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    // Two exchanges on one connection: the server answers both, so the connection is kept between
    // them.
    channel_->BuildTransaction("SALE 1", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction(), (ExchangeResult{true, 0})) << channel_->GetErrorText();
    EXPECT_EQ(channel_->GetPayload(),
              "APPROVED\x1C"
              "123");
    EXPECT_FALSE(channel_->IsServerClosing());
    // The connection is kept for the next pair.
    channel_->BuildTransaction("SALE 2", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction(), (ExchangeResult{true, 0}));
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request arrives exactly as the channel built it.
    EXPECT_EQ(requests[1], channel_->GetPendingRequest());
    EXPECT_NE(requests[0].find("<Payload>SALE|201</Payload>"), std::string::npos);
}

struct CertificateCase {
    const char* name;
    // A pointer to a member of Certificates lets the static case table name a leaf before Certs()
    // has built the certificates; the test reads it with Certs().*c.leaf.
    TestCertificates::Leaf Certificates::*leaf;
    // The value given to parameter 11: "Y" checks the certificate and "N" does not.
    const char* verify;
    int32_t code;  // 0: the connect succeeds
    const char* text;
};

class CertificateCheckTest : public DatawireChannelTest, public testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateCheckTest, ConnectJudgesTheServerCertificate) {
    const CertificateCase& c = GetParam();
    // The parameter is set before Serve, whose renewal builds the channel that reads it.
    SetParameters({{11, c.verify}});
    Serve(
        [](TlsServerConnection& connection) {
            if (connection.Handshake()) connection.ReadRequest();
        },
        Certs().*c.leaf);
    // Connect succeeds exactly when the expected code is 0.
    EXPECT_EQ(channel_->Connect(), c.code == 0) << channel_->GetErrorText();
    if (c.code == 0) return;
    EXPECT_EQ(channel_->GetErrorCode(), c.code);
    EXPECT_EQ(channel_->GetErrorText(), c.text);
    EXPECT_NE(ReadLog().find("VerifyServerCertificate - Failed - [" + std::to_string(c.code) + "]" + c.text + " \n"),
              std::string::npos);
}

// Each text's decimal is the same code read as a signed 32-bit value, for example 0x800B0101 −
// 2^32 = −2146762495, hence the static_cast<int32_t>. Every bad leaf connects when the check is
// off.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateCheckTest,
    testing::Values(
        CertificateCase{"ValidVerified", &Certificates::valid, "Y", 0, ""},
        CertificateCase{"ExpiredVerified", &Certificates::expired, "Y", static_cast<int32_t>(0x800B0101),
                        "VerifyCertificateChain Failed (F) - Error = -2146762495 more: SSL Certificate is Expired."},
        CertificateCase{"OtherNameVerified", &Certificates::otherName, "Y", static_cast<int32_t>(0x800B010F),
                        "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name "
                        "Does Not Match."},
        CertificateCase{"UnknownCaVerified", &Certificates::unknownCa, "Y", static_cast<int32_t>(0x800B0109),
                        "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - Untrusted "
                        "Root"},
        CertificateCase{"ExpiredUnchecked", &Certificates::expired, "N", 0, ""},
        CertificateCase{"OtherNameUnchecked", &Certificates::otherName, "N", 0, ""},
        CertificateCase{"UnknownCaUnchecked", &Certificates::unknownCa, "N", 0, ""}),
    CaseName());

TEST_F(DatawireChannelTest, ServerClosingDuringTheHandshakeFailsWith3103) {
    // The handler returns at once, so the connection ends during the handshake.
    Serve([](TlsServerConnection&) {});
    EXPECT_FALSE(channel_->Connect());
    EXPECT_EQ(channel_->GetErrorCode(), 3103);
    EXPECT_EQ(channel_->GetErrorText(), "Server disconnected unexpectedly.");
    EXPECT_FALSE(channel_->IsOpen());
}

TEST_F(DatawireChannelTest, SilentHostTimesOutWith3010) {
    ServeReplies({});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    // added is set to 99 beforehand to show that a timeout resets it to 0.
    size_t added = 99;
    EXPECT_EQ(channel_->ReceiveAndDecrypt(added, 200), CDatawireChannel::kReceiveTimeout);
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(channel_->GetErrorCode(), 3010);
    EXPECT_EQ(channel_->GetErrorText(), "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
}

TEST_F(DatawireChannelTest, HostClosingAfterHalfARecordFailsWith3007) {
    Serve([](TlsServerConnection& connection) {
        // Only part of a TLS record arrives before the handler returns and the connection ends.
        if (connection.Handshake()) connection.SendHalfRecord(kApproval);
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    size_t added = 0;
    EXPECT_EQ(channel_->ReceiveAndDecrypt(added, 5000), CDatawireChannel::kReceiveTransportFailure);
    EXPECT_EQ(channel_->GetErrorCode(), 3007);
    EXPECT_EQ(channel_->GetErrorText(), "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
}

TEST_F(DatawireChannelTest, ReplyWithoutLengthIsTakenWhenTheHostEndsTheSession) {
    Serve([](TlsServerConnection& connection) {
        if (!connection.Handshake() || connection.ReadRequest().empty()) return;
        // The reply has no Content-Length, so the body runs until the session ends with a close
        // notify; "A|20B" unescapes to "A B".
        connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                        DatawireDocument("OK", "0", "<Payload>A|20B</Payload>"));
        connection.SendCloseNotify();
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("X", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction(), (ExchangeResult{true, 0})) << channel_->GetErrorText();
    EXPECT_EQ(channel_->GetPayload(), "A B");
    EXPECT_TRUE(channel_->IsServerClosing());
    EXPECT_NE(ReadLog().find("Data Being Returned With SSL_CONTEXT_EXPIRED!!! - running Check Message Anyway!!!"),
              std::string::npos);
}

TEST_F(DatawireChannelTest, CloseNotifyWithNothingReceivedEndsTheSession) {
    Serve([](TlsServerConnection& connection) {
        if (connection.Handshake()) connection.SendCloseNotify();
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    size_t added = 0;
    EXPECT_EQ(channel_->ReceiveAndDecrypt(added, 5000), CDatawireChannel::kReceiveSessionEnded);
    EXPECT_EQ(channel_->GetErrorText(), "Host Signaled End of Session. (ReceiveAndDecrypt)");
    // After the session has ended, the HTTP receive returns 0.
    EXPECT_EQ(channel_->ReceiveHttpResponse(5000), 0);
}

TEST_F(DatawireChannelTest, ReplyInManyRecordsOrWithTheNextInOneRecordIsOneStream) {
    Serve([](TlsServerConnection& connection) {
        if (!connection.Handshake() || connection.ReadRequest().empty()) return;
        // The first reply arrives split over many records and must still come back whole.
        connection.SendInRecords(kApproval, 7);
        if (connection.ReadRequest().empty()) return;
        // Two replies arrive in one send. The second exchange takes only the first of them; the
        // approval after it stays unread.
        connection.Send(HttpReply(DatawireDocument("OK", "0", "<Payload>first</Payload>")) + kApproval);
        connection.ReadRequest();
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("X", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction(), (ExchangeResult{true, 0})) << channel_->GetErrorText();
    EXPECT_EQ(channel_->GetResponse(), kApproval);
    EXPECT_EQ(channel_->ExchangeTransaction(), (ExchangeResult{true, 0})) << channel_->GetErrorText();
    EXPECT_EQ(channel_->GetPayload(), "first");
}

TEST_F(DatawireChannelTest, MessageLongerThanOneRecordIsRefusedBeforeSending) {
    ServeReplies({kApproval});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    // One byte over kMaxMessageSize must be refused before anything is sent.
    const std::string tooLong(CDatawireChannel::kMaxMessageSize + 1, 'x');
    EXPECT_FALSE(channel_->SendEncrypted(tooLong.data(), tooLong.size()));
    EXPECT_EQ(channel_->GetErrorCode(), 3107);
    EXPECT_EQ(channel_->GetErrorText(), "Message too large to Send!.");
    channel_->BuildPing(kClientRef);
    // The ping is the only request the server records, so no part of the refused message reached
    // it.
    channel_->ExchangeTransaction();
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0], channel_->GetPendingRequest());
}

TEST_F(DatawireChannelTest, ShutdownEventEndsAReceiveWait) {
    ServeReplies({});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    CEvent shutdown(CEvent::Reset::Manual);
    std::thread stopper = ShutDownSoon(shutdown);
    const auto start = std::chrono::steady_clock::now();
    size_t added = 0;
    // The 30 s wait ends soon after the shutdown event is set at 50 ms, and it is reported as a
    // timeout.
    EXPECT_EQ(channel_->ReceiveAndDecrypt(added, 30000), CDatawireChannel::kReceiveTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    stopper.join();
}

TEST_F(DatawireChannelTest, NextConnectionResumesTheSessionUnlessTurnedOff) {
    for (const bool resume : {true, false}) {
        // The provider is restarted with resumption on, then off, and a fresh server is used for
        // each pass.
        ASSERT_TRUE(provider_.Start(Certs().maker.CaFile(), resume));
        ServeReplies({kApproval});
        for (int connection = 0; connection < 2; ++connection) {
            ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
            // Only the second connection of the pass with resumption on may resume.
            EXPECT_EQ(channel_->SessionResumed(), resume && connection == 1) << "resume " << resume;
            channel_->BuildTransaction("X", kClientRef);
            EXPECT_TRUE(channel_->ExchangeTransaction().ok);
            channel_->Disconnect();
        }
    }
}

// Connections open at the same time each resume with a ticket of their own: a host may
// refuse a ticket shown a second time, and then the second connection pays a full
// handshake. A ticket is used once; when none is left the handshake is a full one.
TEST_F(DatawireChannelTest, ConnectionsOpenTogetherResumeWithTicketsOfTheirOwn) {
    // Each connection is answered once (the host's tickets come with the reply); the
    // server then lets it go, while the client keeps the later ones open.
    Serve([](TlsServerConnection& connection) {
        // Each connection is answered once; the server then lets it go.
        if (connection.Handshake() && !connection.ReadRequest().empty()) connection.Send(kApproval);
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("X", kClientRef);
    ASSERT_TRUE(channel_->ExchangeTransaction().ok);
    channel_->Disconnect();

    std::vector<std::unique_ptr<CDatawireChannel>> together;
    // The three channels stay open together, so each one needs its own ticket.
    for (int connection = 0; connection < 3; ++connection) {
        together.push_back(std::make_unique<CDatawireChannel>(provider_, Options()));
        CDatawireChannel& channel = *together.back();
        channel.SetHost("localhost");
        ASSERT_TRUE(channel.Connect()) << channel.GetErrorText();
        channel.BuildTransaction("X", kClientRef);
        ASSERT_TRUE(channel.ExchangeTransaction().ok);
    }
    EXPECT_TRUE(together[0]->SessionResumed());
    EXPECT_TRUE(together[1]->SessionResumed());
    EXPECT_FALSE(together[2]->SessionResumed());  // the host sent two tickets
}

// Every handshake counts by its result; an exchange counts its round trip only when the
// host's answer came back (a Datawire error is no answer).
TEST_F(DatawireChannelTest, HandshakesAndAnsweredRoundTripsAreCounted) {
    CServerMetrics metrics;
    // Metrics are attached to the provider, so every channel's handshakes and round trips are
    // counted. They are detached before the local goes out of scope.
    provider_.SetMetrics(&metrics);
    const std::string refusal = HttpReply(DatawireDocument("AuthenticationError", "0", ""));
    // On each connection the first exchange is answered and the second gets a Datawire refusal,
    // which does not count as an answer.
    ServeReplies({kApproval, refusal});
    for (int connection = 0; connection < 2; ++connection) {
        ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
        for (const bool answered : {true, false}) {
            channel_->BuildTransaction("X", kClientRef);
            EXPECT_EQ(channel_->ExchangeTransaction().ok, answered);
        }
        channel_->Disconnect();
    }
    Serve([](TlsServerConnection&) {});  // closes during the handshake
    EXPECT_FALSE(channel_->Connect());
    provider_.SetMetrics(nullptr);

    // The first connection's handshake is full, the second resumes, and the connect to the closing
    // server fails.
    EXPECT_EQ(metrics.Handshakes(kHandshakeFull), 1u);
    EXPECT_EQ(metrics.Handshakes(kHandshakeResumed), 1u);
    EXPECT_EQ(metrics.Handshakes(kHandshakeFailed), 1u);
    // Only the two answered exchanges count as IP round trips; none counts as a dial round trip.
    EXPECT_EQ(metrics.RoundTrip(kRouteIp).Count(), 2u);
    EXPECT_EQ(metrics.RoundTrip(kRouteDial).Count(), 0u);
}

TEST_F(DatawireChannelTest, RefusedConnectLeavesTheSocketError) {
    ServeReplies({});
    // The port of a destroyed server is reused so that the connection is refused.
    const int port = server_->Port();
    server_.reset();  // nothing listens there now
    ListenOn(port);
    EXPECT_FALSE(channel_->Connect());
    EXPECT_EQ(channel_->GetErrorCode(), 3006);
    EXPECT_EQ(channel_->GetErrorText(), "Socket Error Trying to Connect Error 3006");
}

struct BadReplyCase {
    const char* name;
    std::string reply;
    // What ReceiveHttpResponse is expected to return.
    long received;  // what the reply collection gives
    int32_t code;
};

class BadReplyTest : public DatawireChannelTest, public testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplyTest, EndsAsAFailureWithinBoundsAndBudget) {
    const BadReplyCase& c = GetParam();
    Serve([&c](TlsServerConnection& connection) {
        if (!connection.Handshake() || connection.ReadRequest().empty()) return;
        // The first 16384 bytes go in one send and the rest in records of 16384.
        connection.Send(c.reply.substr(0, 16384));
        connection.SendInRecords(c.reply.substr(std::min<size_t>(16384, c.reply.size())), 16384);
        connection.ReadRequest();
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("X", kClientRef);
    // The request is sent with the lower call, so only ReceiveHttpResponse handles the bad reply.
    ASSERT_TRUE(channel_->SendEncrypted(channel_->GetPendingRequest().data(), channel_->GetPendingRequest().size()));
    const auto start = std::chrono::steady_clock::now();
    // A 500 ms budget: the call must give up well within 10 s however much the server sends.
    EXPECT_EQ(channel_->ReceiveHttpResponse(500), c.received);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(channel_->GetErrorCode(), c.code);
    // The kept response may pass kMaxReplySize by at most 65536.
    EXPECT_LE(channel_->GetResponse().size(), CDatawireChannel::kMaxReplySize + 65536);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadReplyTest,
    testing::Values(BadReplyCase{"TenMegabyteBody", HttpReply(std::string(10 << 20, 'x')), -1, 50051},
                    BadReplyCase{"EndlessHeader",
                                 "HTTP/1.1 200 OK\r\n" +
                                     [] {
                                         // At least 200000 bytes of header lines, with no blank
                                         // line to end the head.
                                         std::string lines;
                                         while (lines.size() < 200000) lines += "X-Filler: aaaaaaaaaaaaaaaa\r\n";
                                         return lines;
                                     }(),
                                 -1, 50051},
                    BadReplyCase{"HugeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n<a>", -1,
                                 50051},
                    BadReplyCase{"NegativeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n<a>", 0, 3010},
                    BadReplyCase{"NoHead", "garbage without any line end", 0, 3010}),
    CaseName());

// What the host does once the request has arrived, and whether the channel then holds the
// request in doubt (it may have been acted on, and no answer was read).
struct DoubtCase {
    const char* name;
    // Runs only after a request has arrived.
    std::function<void(TlsServerConnection&)> answer;
    // ok is the exchange's expected result, and inDoubt is whether the request is expected to be
    // left in doubt.
    bool ok;
    bool inDoubt;
};

std::function<void(TlsServerConnection&)> Replies(const std::string& reply) {
    return [reply](TlsServerConnection& connection) {
        // The handler then waits for the client to leave, so the connection is not closed by the
        // server.
        connection.Send(reply);
        connection.ReadRequest();  // until the client goes
    };
}

std::function<void(TlsServerConnection&)> DatawireCode(const std::string& statusCode, const std::string& returnCode) {
    // A Datawire document with the given status and return code and no payload.
    return Replies(HttpReply(DatawireDocument(statusCode, returnCode, "")));
}

const DoubtCase kDoubtCases[] = {
    {"Answered", Replies(kApproval), true, false},
    {"DatawireRefusedTheClient", DatawireCode("AuthenticationError", "0"), false, false},
    {"RawReturnCode6", DatawireCode("OK", "006"), false, false},
    {"HostBusy", DatawireCode("OK", "200"), false, false},
    {"ClosedUnanswered", [](TlsServerConnection&) {}, false, true},
    {"AbortedUnanswered",
     [](TlsServerConnection& connection) {
         // A zero linger time makes the connection's close reset it instead of ending it in order.
         const linger abort{1, 0};
         setsockopt(connection.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
     },
     false, true},
    {"CloseNotifyInsteadOfTheReply", [](TlsServerConnection& connection) { connection.SendCloseNotify(); }, false,
     true},
    {"HalfARecordThenClosed", [](TlsServerConnection& connection) { connection.SendHalfRecord(kApproval); }, false,
     true},
    {"HttpGatewayTimeout", Replies(HttpReply("", "", 504)), false, true},
    {"Unreadable",
     [](TlsServerConnection& connection) {
         // Bytes that are not HTTP, followed by an orderly end of the session.
         connection.Send("\x02 not a reply at all \x03");
         connection.SendCloseNotify();
     },
     false, true},
    {"OkWithoutPayload", DatawireCode("OK", "0"), false, true},
    {"StatusTimeout", DatawireCode("Timeout", "0"), false, true},
    {"NetworkOrBadAddress", DatawireCode("OK", "008"), false, true},
    {"ResponseTimedOut", DatawireCode("OK", "011"), false, true},
    {"HostDisconnected", DatawireCode("OK", "203"), false, true},
    {"UnknownHostComError", DatawireCode("OK", "204"), false, true},
    {"NoResponse", DatawireCode("OK", "205"), false, true},
    {"UnableToSend", DatawireCode("OK", "206"), false, true},
};

class ReplyDoubtTest : public DatawireChannelTest, public testing::WithParamInterface<DoubtCase> {};

TEST_P(ReplyDoubtTest, FailureAfterTheRequestLeftIsInDoubt) {
    const DoubtCase& c = GetParam();
    Serve([&c](TlsServerConnection& connection) {
        // The fault is applied only after the request has arrived, so every doubtful case concerns
        // a request the host received.
        if (connection.Handshake() && !connection.ReadRequest().empty()) c.answer(connection);
    });
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("SALE", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction().ok, c.ok) << channel_->GetErrorText();
    EXPECT_EQ(channel_->IsReplyInDoubt(), c.inDoubt) << channel_->GetErrorText();
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplyDoubtTest, testing::ValuesIn(kDoubtCases), CaseName());

TEST_F(DatawireChannelTest, ExchangeCutByTheShutdownEventIsInDoubt) {
    ServeReplies({});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    CEvent cut(CEvent::Reset::Manual);
    // The shutdown event cuts the exchange while the server is silent.
    std::thread cutter = ShutDownSoon(cut);
    channel_->BuildTransaction("SALE", kClientRef);
    EXPECT_FALSE(channel_->ExchangeTransaction().ok);
    cutter.join();
    EXPECT_EQ(channel_->GetErrorCode(), 3010);
    EXPECT_TRUE(channel_->IsReplyInDoubt());
}

// An attempt that Datawire refuses does not settle an earlier attempt of the same request
// that may have arrived; an answer does, and a new request starts without doubt.
TEST_F(DatawireChannelTest, DoubtStaysWithTheRequestUntilItIsAnswered) {
    // The four replies are, in order: a Datawire timeout (50011, in doubt), a refusal of the retry
    // (50013, still in doubt because the first attempt may have arrived), an answer that clears
    // the doubt, and a refusal of a new request (not in doubt).
    ServeReplies({HttpReply(DatawireDocument("Timeout", "0", "")),
                  HttpReply(DatawireDocument("AuthenticationError", "0", "")), kApproval,
                  HttpReply(DatawireDocument("AuthenticationError", "0", ""))});
    ASSERT_TRUE(channel_->Connect()) << channel_->GetErrorText();
    channel_->BuildTransaction("SALE", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction().code, 50011);
    EXPECT_TRUE(channel_->IsReplyInDoubt());
    EXPECT_EQ(channel_->ExchangeTransaction().code, 50013);
    EXPECT_TRUE(channel_->IsReplyInDoubt());
    EXPECT_TRUE(channel_->ExchangeTransaction().ok);
    EXPECT_FALSE(channel_->IsReplyInDoubt());

    channel_->BuildTransaction("SALE", kClientRef);
    EXPECT_EQ(channel_->ExchangeTransaction().code, 50013);
    EXPECT_FALSE(channel_->IsReplyInDoubt());
    // Refused before a byte left.
    channel_->BuildTransaction(std::string(CDatawireChannel::kMaxMessageSize, 'x'), kClientRef);
    EXPECT_FALSE(channel_->ExchangeTransaction().ok);
    EXPECT_EQ(channel_->GetErrorCode(), 3107);
    EXPECT_FALSE(channel_->IsReplyInDoubt());
}

// A peer that accepts the connection and answers the handshake one byte at a time: a TLS
// record header announcing a full record, then a zero byte every 100 ms, until the client
// leaves or the test ends.
class DrippingPeer {
public:
    DrippingPeer() {
        // Binding to loopback port 0 lets the kernel choose the port; port_ stays 0 if any step
        // fails.
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listenFd_, 4) == 0 &&
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        // The thread starts at once and serves a single connection.
        thread_ = std::thread([this] { Drip(); });
    }
    ~DrippingPeer() {
        // stop_ ends the drip loop, and shutting down the listening socket wakes an accept4 that
        // is still blocked. The thread is joined before the socket is closed, so the descriptor is
        // never closed while the thread still uses it.
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    int Port() const { return port_; }
    // Whether the client closed the connection while bytes were still coming.
    bool ClientLeft() const { return clientLeft_.load(); }

private:
    void Drip() {
        // Only one connection is accepted; if accept fails there is nothing to drip.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
        ::send(fd, header, sizeof header, MSG_NOSIGNAL);
        char buffer[4096];
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            // Input is polled for 100 ms: data from the client is read and ignored, the end of the
            // connection stops the loop, and silence sends the next zero byte.
            if (::poll(&entry, 1, 100) == 1) {
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                    clientLeft_ = true;
                    break;
                }
                continue;  // the client's hello
            }
            const char zero = 0;
            ::send(fd, &zero, 1, MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomics, because the drip thread and the test thread both use these flags.
    std::atomic<bool> clientLeft_{false};
    std::thread thread_;
};

// Without a limit on the whole handshake this connect would wait as long as the peer drips
// (each read gets its byte well within its own 10 s).
TEST_F(DatawireChannelTest, HandshakeDrippedByteByByteEndsWithinTheConnectBudget) {
    // Parameter 18 is set before ListenOn renews the channel.
    SetParameters({{18, "1"}});
    DrippingPeer peer;
    ListenOn(peer.Port());
    // The host is set after the renewal and applies to the current channel.
    channel_->SetHost("127.0.0.1");
    EXPECT_FALSE(channel_->Connect());
    EXPECT_EQ(channel_->GetErrorCode(), 3103);
    EXPECT_EQ(channel_->GetErrorText(), "Server disconnected unexpectedly.");
    EXPECT_FALSE(channel_->IsOpen());
    // Nothing was sent, so the failure leaves nothing in doubt.
    EXPECT_FALSE(channel_->IsReplyInDoubt());
    // 100 waits of 20 ms give the peer up to 2 s to see the client close.
    for (int wait = 0; wait < 100 && !peer.ClientLeft(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(peer.ClientLeft());
}

}  // namespace
}  // namespace halvex::test
