/*
 * Drives a real server process through loopback lane connections to check the session protocol end
 * to end. The tests cover login with challenge and nonce, refused logins, frames joined or split
 * across reads, lane and connection limits, batch-close contention, shutdown notices, load, and
 * keeping card data out of the log. The fixture starts a ServerUnderTest with parameter strings.
 * Its helpers yield connections at two stages, greeted or logged in, and send raw frames without
 * waiting. Answers come back as LaneAnswer values whose returnCode and text the tests compare.
 */
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/ControlMarks.h"
#include "lane/LaneConnection.h"
#include "security/Hex.h"
#include "support/ServerUnderTest.h"

namespace halvex {
namespace {

using test::ServerUnderTest;

// A ServerVersion admin request, used wherever a test needs a request whose final answer is
// expected to carry 500000.
const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

// A keyed credit sale whose only varying field is ClientID, which is what the lane-limit tests
// change.
std::vector<std::string> Sale(const std::string& clientId) {
    return {"TStream=Transaction",  "TranType=Credit", "TranCode=Sale", "MerchantID=123456789012345",
            "ClientID=" + clientId, "InvoiceNo=1001",  "RefNo=1001",    "AcctNo=4111111111111111",
            "ExpDate=1230",         "Purchase=10.00"};
}

class ClientSessionTest : public testing::Test {
protected:
    // Each call makes a new server, so every test calls this before any helper that reads server_.
    // A failed start prints the server's logs.
    void StartServer(const std::vector<std::string>& parameters = {}) {
        server_ = std::make_unique<ServerUnderTest>(parameters);
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }
    // A connection that has read the greeting (the challenge is in its cipher).
    std::unique_ptr<CLaneConnection> Greeted() {
        auto lane = std::make_unique<CLaneConnection>();
        EXPECT_TRUE(lane->Connect("127.0.0.1", server_->Port(), 5000));
        LaneAnswer greeting;
        EXPECT_TRUE(lane->ReadAnswer(nullptr, greeting, 10000));
        EXPECT_EQ(greeting.returnCode, "000000");
        EXPECT_TRUE(lane->Cipher().ReadGreeting(greeting.document));
        return lane;
    }
    // Empty kind and password log in under the ordinary key with no client/server password, which
    // the default parameters accept.
    std::unique_ptr<CLaneConnection> LoggedIn() {
        auto lane = std::make_unique<CLaneConnection>();
        LaneAnswer verdict;
        EXPECT_TRUE(lane->Connect("127.0.0.1", server_->Port(), 5000));
        EXPECT_TRUE(lane->Login("", "", verdict)) << verdict.document;
        return lane;
    }
    // Sends a request without waiting for its answers.
    static void Send(CLaneConnection& lane, const std::vector<std::string>& fields, CLaneCipher::CRequestKey& key) {
        std::string frame;
        // key receives the request key that BuildRequestFrame makes for this frame. Callers of
        // Send read answers with a null key and check only codes and interim status.
        ASSERT_TRUE(lane.Cipher().BuildRequestFrame(JoinFields(fields), "", key, frame));
        ASSERT_TRUE(lane.SendRaw(frame));
    }
    // Returns the answer even when the read fails, so a timeout shows as a failed expectation plus
    // an empty answer.
    static LaneAnswer Answer(CLaneConnection& lane, int timeoutMs = 10000) {
        LaneAnswer answer;
        EXPECT_TRUE(lane.ReadAnswer(nullptr, answer, timeoutMs));
        return answer;
    }

    // StartServer replaces any earlier server, so each test works against its own process.
    std::unique_ptr<ServerUnderTest> server_;
};

TEST_F(ClientSessionTest, LoginWithNonceIsVerifiedWithItsProof) {
    StartServer();
    // Both the ordinary kind and M must log in, and each verdict must start with "Login Verified."
    // followed by a record separator.
    for (const char* kind : {"", "M"}) {
        CLaneConnection lane;
        ASSERT_TRUE(lane.Connect("127.0.0.1", server_->Port(), 5000));
        LaneAnswer verdict;
        EXPECT_TRUE(lane.Login(kind, "", verdict)) << kind << verdict.document;
        EXPECT_EQ(verdict.text.rfind("Login Verified.\x1E", 0), 0u);
    }
}

// One refused login. name selects how Login bends the message, parameters start the server, and
// code and text are the expected verdict.
struct LoginCase {
    const char* name;
    std::vector<std::string> parameters;
    std::string code;
    std::string text;
};

class LoginOutcomeTest : public ClientSessionTest, public testing::WithParamInterface<LoginCase> {
protected:
    // The login message a lane would send, then bent by the case.
    std::string Login(CLaneConnection& lane) {
        std::string login;
        EXPECT_TRUE(lane.Cipher().BuildLogin("", "", login));
        const std::string name = GetParam().name;
        // Erases from the first DC1 through the first DC2 inclusive; for example, DC1 at 5 and DC2
        // at 20 removes 16 bytes.
        if (name == "WithoutNonce") login.erase(login.find(kDc1), login.find(kDc2) - login.find(kDc1) + 1);
        if (name == "LowerCaseAnswer")
            std::transform(login.begin(), login.end(), login.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "AlternateKeyNotAnnounced") {
            // The answer made under key C while the login claims the ordinary key.
            login.clear();
            // Dropping everything before the first RS leaves the body built under kind M without
            // the head that BuildLogin put before it.
            EXPECT_TRUE(lane.Cipher().BuildLogin("M", "", login));
            login.erase(0, login.find(kRs));
        }
        // The final byte is taken as the ETX. With the case's parameters setting Secret9, the
        // bytes before it now read Secret9x, and the expected verdict is the client/server
        // failure.
        if (name == "PasswordNotBeforeEtx") login.insert(login.size() - 1, "Secret9x");
        return login;
    }
};

TEST_P(LoginOutcomeTest, AnswersAndDisconnects) {
    StartServer(GetParam().parameters);
    auto lane = Greeted();
    // The bent login goes out raw instead of through Login, so the verdict is read separately.
    ASSERT_TRUE(lane->SendRaw(Login(*lane)));
    const LaneAnswer verdict = Answer(*lane);
    EXPECT_EQ(verdict.returnCode, GetParam().code);
    EXPECT_EQ(verdict.text, GetParam().text);
    LaneAnswer more;
    EXPECT_FALSE(lane->ReadAnswer(nullptr, more, 5000));  // the session has ended
}

// Each case expects its own refusal code and text, and every case must end the session, which the
// test checks with a second read that has to fail.
INSTANTIATE_TEST_SUITE_P(
    Logins, LoginOutcomeTest,
    testing::Values(
        LoginCase{
            "WithoutNonce", {}, "002020", "Requires ZAVOrevodI Upgrade to 3.xx or Above. - Failed! -- Disconnecting."},
        LoginCase{"LowerCaseAnswer", {}, "002010", "Password Failed!(Challenge/Response) -- Disconnecting."},
        LoginCase{"AlternateKeyNotAnnounced", {}, "002010", "Password Failed!(Challenge/Response) -- Disconnecting."},
        LoginCase{"PasswordNotBeforeEtx",
                  {"8=Y", "9=Secret9"},
                  "002009",
                  "Password Failed!(Client/Server) -- Disconnecting."}),
    test::CaseName());

TEST_F(ClientSessionTest, PasswordDirectlyBeforeEtxIsAccepted) {
    // Same parameters as PasswordNotBeforeEtx, but here Login itself places Secret9, so the login
    // must succeed.
    StartServer({"8=Y", "9=Secret9"});
    CLaneConnection lane;
    ASSERT_TRUE(lane.Connect("127.0.0.1", server_->Port(), 5000));
    LaneAnswer verdict;
    EXPECT_TRUE(lane.Login("", "Secret9", verdict)) << verdict.document;
}

TEST_F(ClientSessionTest, NoLoginWithinThirtySecondsIsAWarning) {
    StartServer();
    auto lane = Greeted();
    // A record separator and four characters start a login that never completes. The read waits 45
    // s so that the server's thirty-second limit expires first.
    ASSERT_TRUE(
        lane->SendRaw("\x1E"
                      "0011"));  // a start, never finished
    const LaneAnswer verdict = Answer(*lane, 45000);
    EXPECT_EQ(verdict.returnCode, "002002");
    EXPECT_EQ(ElementText(verdict.document, "CmdStatus"), "Warning");
    EXPECT_EQ(verdict.text, "Login Failed! -- Disconnecting.");
}

TEST_F(ClientSessionTest, TwoFramesInOneReadAreAnsweredInOrder) {
    StartServer();
    auto lane = LoggedIn();
    CLaneCipher::CRequestKey first, second;
    std::string frameA, frameB;
    ASSERT_TRUE(lane->Cipher().BuildRequestFrame(JoinFields(kServerVersion), "FIRST", first, frameA));
    ASSERT_TRUE(lane->Cipher().BuildRequestFrame(JoinFields(kServerVersion), "SECOND", second, frameB));
    // One write carries both frames, so the server can receive them together. Each answer is read
    // with its own key, and UserTraceData must come back in send order.
    ASSERT_TRUE(lane->SendRaw(frameA + frameB));
    LaneAnswer answer;
    ASSERT_TRUE(lane->ReadAnswer(&first, answer, 10000));
    EXPECT_EQ(ElementText(answer.document, "UserTraceData"), "FIRST");
    ASSERT_TRUE(lane->ReadAnswer(&second, answer, 10000));
    EXPECT_EQ(ElementText(answer.document, "UserTraceData"), "SECOND");
}

TEST_F(ClientSessionTest, OversizeFrameIsCutAtTheBufferSize) {
    StartServer();
    auto lane = LoggedIn();
    // 40,000 bytes without ETX: 32,767 go as one frame, the next byte is dropped, the rest
    // (7,232 bytes) forms the next frame with the ETX.
    ASSERT_TRUE(lane->SendRaw(std::string(40000, 'x') + kEtx));
    for (int i = 0; i < 2; ++i) {
        const LaneAnswer answer = Answer(*lane);
        EXPECT_EQ(answer.returnCode, "004010");
        // The length of each echoed UserTraceData shows where the cut fell.
        EXPECT_EQ(ElementText(answer.document, "UserTraceData").size(), i == 0 ? 32767u : 7232u);
    }
}

TEST_F(ClientSessionTest, LaneLimitRefusesANewClientId) {
    // Parameter 20 allows two lanes. All three connections log in, but the third distinct ClientID
    // is refused on its first sale, while the first two get interim answers.
    StartServer({"20=2"});
    auto first = LoggedIn(), second = LoggedIn(), third = LoggedIn();
    CLaneCipher::CRequestKey key;
    Send(*first, Sale("CLIENT1"), key);
    EXPECT_TRUE(Answer(*first).IsInterim());
    Send(*second, Sale("CLIENT2"), key);
    EXPECT_TRUE(Answer(*second).IsInterim());
    Send(*third, Sale("CLIENT3"), key);
    const LaneAnswer refusal = Answer(*third);
    EXPECT_EQ(refusal.returnCode, "004028");
    EXPECT_EQ(refusal.text, "Max Lane(s) Already Reached.");
}

TEST_F(ClientSessionTest, SecondBatchCloseWhileTheFirstIsQueuedIs4015) {
    // Dial only and no dial link: the sale stays in the queue, and the batch close with it.
    StartServer({"14=2"});
    auto first = LoggedIn(), second = LoggedIn();
    const std::vector<std::string> close = {"TStream=Admin", "TranType=Administrative", "TranCode=BatchClose",
                                            "MerchantID=123456789012345", "ClientID=LANE1"};
    CLaneCipher::CRequestKey key;
    Send(*first, Sale("LANE1"), key);
    EXPECT_TRUE(Answer(*first).IsInterim());
    Send(*first, close, key);
    EXPECT_TRUE(Answer(*first).IsInterim());

    std::vector<LaneAnswer> answers;
    // Request collects answers up to the final one. The second close gets an interim answer and
    // then 004015, because the first close is still queued behind the undelivered sale.
    ASSERT_TRUE(second->Request(close, "", answers, 30000));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].IsInterim());
    EXPECT_EQ(answers[1].returnCode, "004015");
    EXPECT_EQ(answers[1].text, "Batch Settlement in Progress.");
}

TEST_F(ClientSessionTest, ConnectionOverTheSingleLaneLimitIsRefusedAfterLogin) {
    // With one lane allowed, the second connection is accepted at connect and refused only at
    // login.
    StartServer({"20=1"});
    auto first = LoggedIn();
    CLaneConnection second;
    ASSERT_TRUE(second.Connect("127.0.0.1", server_->Port(), 5000));
    LaneAnswer verdict;
    EXPECT_FALSE(second.Login("", "", verdict));
    EXPECT_EQ(verdict.returnCode, "002006");
    EXPECT_EQ(verdict.text, "REFUSED - Max Connections (Failed)");
}

TEST_F(ClientSessionTest, ShutdownTellsIdleClientsAndDoesNotSayDisconnecting) {
    StartServer();
    auto lane = LoggedIn();
    server_->Stop();
    // Stop has already returned, so the notice must have been sent before the process ended; the
    // read takes it from the socket.
    const LaneAnswer answer = Answer(*lane, 10000);
    EXPECT_EQ(answer.returnCode, "002003");
    EXPECT_EQ(answer.text, "System going off line - please try again later...");
    EXPECT_EQ(server_->Logs().find("****Disconnecting****"), std::string::npos);
}

TEST_F(ClientSessionTest, ShutdownTellsAClientStillTricklingItsLogin) {
    StartServer();
    auto lane = Greeted();
    std::atomic<bool> stopped{false};
    // The trickle keeps the login unfinished while Stop runs. A failed SendRaw after the server
    // closes the socket also ends the loop.
    std::thread trickle([&] {
        // A byte every 100 ms, never an ETX, until the server has gone.
        while (!stopped && lane->SendRaw("0")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // Stop must return 0 with a login still in progress; only afterwards is the trickle told to
    // quit.
    EXPECT_EQ(server_->Stop(), 0);
    stopped = true;
    trickle.join();
    const LaneAnswer answer = Answer(*lane, 5000);
    EXPECT_EQ(answer.returnCode, "002003");
    EXPECT_EQ(answer.text, "System going off line - please try again later...");
}

TEST_F(ClientSessionTest, NoCardDataOrKeyMaterialReachesTheLog) {
    StartServer();
    auto lane = LoggedIn();
    // A misconfigured lane sending a track in clear, without frame marks.
    ASSERT_TRUE(lane->SendRaw(";4111111111111111=25121010000000000?" + std::string(1, kEtx)));
    EXPECT_EQ(Answer(*lane).returnCode, "004010");
    // An encrypted frame whose key block is broken: it cannot be decrypted.
    CLaneCipher::CRequestKey key;
    std::string frame;
    ASSERT_TRUE(lane->Cipher().BuildRequestFrame(JoinFields(Sale("LANE1")), "", key, frame));
    const size_t dc1 = frame.find(kDc1);
    // The frame's other bytes are kept, so the key block hex after these eight characters and the
    // cipher text after STX can be searched for in the log below.
    frame.replace(dc1 + 1, 8, "00000000");
    ASSERT_TRUE(lane->SendRaw(frame));
    EXPECT_EQ(Answer(*lane).returnCode, "004011");
    // A good request carrying a keyed card number and CVV.
    std::vector<LaneAnswer> answers;
    std::vector<std::string> sale = Sale("LANE1");
    sale.push_back("CVVData=987");
    // Within 2 s the sale may bring only an interim answer, and that counts as sent: the log
    // checks need only that the request reached the server.
    ASSERT_TRUE(lane->Request(sale, "", answers, 2000) || !answers.empty());
    lane->Close();
    // The logs are read only after the lane has closed and the process has stopped.
    server_->Stop();

    const std::string logs = server_->Logs();
    EXPECT_EQ(logs.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(logs.find("25121010000000000"), std::string::npos);
    EXPECT_EQ(logs.find("CVVData=987"), std::string::npos);
    // The offset 9 is DC1 plus the eight zeros written above, so these forty characters are
    // untouched key block hex.
    EXPECT_EQ(logs.find(frame.substr(dc1 + 9, 40)), std::string::npos);  // key block hex
    const size_t stx = frame.find(kStx);
    EXPECT_EQ(logs.find(frame.substr(stx + 1, 40)), std::string::npos);  // cipher text
    // The request line must still be logged with this marker, so the absence checks above cannot
    // pass merely because nothing was logged.
    EXPECT_NE(logs.find("Request ->[<FS>2<payload"), std::string::npos) << logs;
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

TEST_F(ClientSessionTest, TwoHundredConnectionsAreServedAtOnce) {
    StartServer();
    constexpr int kLanes = 200, kOpeners = 8;
    std::vector<std::unique_ptr<CLaneConnection>> lanes(kLanes);
    // Lanes arrive eight at a time, then all 200 stay connected and send their requests
    // together.
    std::vector<std::thread> openers;
    for (int opener = 0; opener < kOpeners; ++opener) {
        openers.emplace_back([&, opener] {
            // Opener n fills indices n, n+8, n+16 and so on, so no two threads write the same
            // slot; for example, opener 3 takes 3, 11, up to 195.
            for (int i = opener; i < kLanes; i += kOpeners) {
                auto lane = std::make_unique<CLaneConnection>();
                LaneAnswer verdict;
                if (lane->Connect("127.0.0.1", server_->Port(), 10000) && lane->Login("", "", verdict))
                    lanes[i] = std::move(lane);
            }
        });
    }
    for (auto& thread : openers) thread.join();
    // A null slot means that lane failed to connect or log in. Stopping here keeps the request
    // threads from using a null lane.
    ASSERT_TRUE(std::all_of(lanes.begin(), lanes.end(), [](const auto& lane) { return lane != nullptr; }));

    std::atomic<int> served{0};
    std::vector<std::thread> requests;
    for (auto& lane : lanes) {
        requests.emplace_back([&] {
            std::vector<LaneAnswer> answers;
            // served counts only requests whose last answer carries 500000, so all 200 lanes must
            // be served within the 30 s each request allows.
            if (lane->Request(kServerVersion, "", answers, 30000) && answers.back().returnCode == "500000") ++served;
        });
    }
    for (auto& thread : requests) thread.join();
    EXPECT_EQ(served.load(), kLanes);
}

TEST_F(ClientSessionTest, StalledAndVanishingClientsBlockNobody) {
    StartServer();
    auto silent = LoggedIn();  // says nothing at all
    auto halfway = LoggedIn();
    // A frame start with data but no ETX leaves this session waiting mid-frame.
    ASSERT_TRUE(halfway->SendRaw(std::string(1, kFs) + "200" + kStx + "0123ABCD"));  // no ETX yet
    auto vanishing = LoggedIn();
    ASSERT_TRUE(vanishing->SendRaw(std::string(1, kFs) + "200" + kStx + "99"));
    // This session is left mid-frame and then loses its client.
    vanishing->Close();
    CLaneConnection flood;
    ASSERT_TRUE(flood.Connect("127.0.0.1", server_->Port(), 5000));
    // The flood arrives before any login on this connection.
    ASSERT_TRUE(flood.SendRaw(std::string(100000, '\x7F')));  // garbage instead of a login

    // This lane logs in after all the stalled ones, so it must not queue behind any of them.
    auto working = LoggedIn();
    std::vector<LaneAnswer> answers;
    ASSERT_TRUE(working->Request(kServerVersion, "", answers, 10000));
    EXPECT_EQ(answers.back().returnCode, "500000");
    EXPECT_EQ(server_->Stop(), 0);  // and the stop is not held up either
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

TEST_F(ClientSessionTest, SingleLaneHoldsASecondSaleWithinThirtySeconds) {
    // One lane allowed: the second sale from the same lane within thirty seconds is held, which
    // the log line confirms.
    StartServer({"20=1"});
    auto lane = LoggedIn();
    CLaneCipher::CRequestKey key;
    Send(*lane, Sale("LANE1"), key);
    EXPECT_TRUE(Answer(*lane).IsInterim());  // queued for the host
    Send(*lane, Sale("LANE1"), key);
    EXPECT_TRUE(server_->WaitForLog("Holding Transaction - SL Violation -"));
    // The stop ends the hold at once instead of after the thirty seconds.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(server_->Stop(), 0);
    // Twenty seconds is below the thirty-second hold, so this fails if the stop waits the hold
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(20));
}

}  // namespace
}  // namespace halvex
