/*
 * Checks CLaneCipher, the lane side of login and request encryption, against a running
 * CCryptoService acting as the server. The fixture builds the greeting from the service's public
 * key and a fresh random challenge. It checks a login the way the server does: the challenge must
 * come back encrypted under the challenge key, and the lane's nonce is encrypted in return as the
 * proof that CheckProof verifies. Request tests cut the session key block out of a frame, decrypt
 * the payload with the service, and send an encrypted response back through ReadResponseFrame.
 * Other tests tie the challenge key to a published sample, call the service from four threads, and
 * check that malformed greetings, keys and passwords are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/ControlMarks.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"
#include "security/CryptoTestSupport.h"
#include "security/Hex.h"

namespace halvex::test {
namespace {

// Returns the text between the first open and the next close after it, or empty when either is
// missing: "x[ab]y" with '[' and ']' gives "ab".
std::string Between(const std::string& text, char open, char close) {
    const size_t start = text.find(open);
    const size_t end = text.find(close, start + 1);
    return start == std::string::npos || end == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
}

// The server side of the login and of one request, as the session and request intake
// use the crypto service, so that the lane library is checked against the real service.
class LaneCipherTest : public CryptoServiceFixture {
protected:
    // Each test gets a service started with the fixture's key installed.
    void SetUp() override {
        CryptoServiceFixture::SetUp();
        InstallFixtureKey();
        service_ = Started();
    }

    std::string Greeting() {
        challenge_.assign(16, 0);
        EXPECT_TRUE(service_->GenerateRandom(challenge_.size(), challenge_.data()));
        // The 16 random bytes are written as 32 hex digits between kRs and kUs, the form that
        // ReadGreeting requires.
        return "CONNECTED to QPX_IP! -- Password ?" + service_->GetPublicKeyText() + kRs + BytesToHex(challenge_) + kUs;
    }

    // The answer check and the proof of the session's login step.
    bool ServerAcceptsLogin(const std::string& login, std::string& reply) {
        // The alternate challenge key is chosen only when the login opens with kFs and the text up
        // to kRs is exactly "M"; any other kind uses the default key.
        const bool alternate = login.front() == kFs && Between(login, kFs, kRs) == "M";
        std::vector<uint8_t> expected = challenge_;
        if (!service_->EncryptChallenge(expected.data(), expected.size(), 16, alternate)) return false;
        // The login must carry the challenge, encrypted as the server would encrypt it, in hex
        // between kRs and kUs.
        if (Between(login, kRs, kUs) != BytesToHex(expected)) return false;
        // The lane's nonce travels in hex between kDc1 and kDc2, and the proof is that nonce
        // encrypted with the same key.
        std::vector<uint8_t> nonce = HexBytes(Between(login, kDc1, kDc2));
        nonce.reserve(256);
        if (!service_->EncryptChallenge(nonce.data(), nonce.size(), 256, alternate)) return false;
        reply = std::string("Login Verified.") + kRs + BytesToHex(nonce) + kUs;
        return true;
    }

    std::unique_ptr<CCryptoService> service_;
    std::vector<uint8_t> challenge_;
};

TEST_F(LaneCipherTest, LoginWithEitherChallengeKeyIsVerifiedBothWays) {
    // "M" selects the alternate key on the server side; the other two kinds use the default key.
    for (const std::string kind : {"", "M", "POS"}) {
        CLaneCipher lane{CSettings{}};
        ASSERT_TRUE(lane.IsReady());
        ASSERT_TRUE(lane.ReadGreeting(Greeting()));
        std::string login, reply;
        ASSERT_TRUE(lane.BuildLogin(kind, "secret", login));
        // The login ends with the password followed by kEtx, which is 6 characters plus 1.
        EXPECT_EQ(login.substr(login.size() - 7), std::string("secret") + kEtx);
        ASSERT_TRUE(ServerAcceptsLogin(login, reply)) << kind;
        EXPECT_TRUE(lane.CheckProof(reply));
        // The last character is kUs, so this changes the proof's final hex digit: '0' becomes '1'
        // and any other digit becomes '0'. The changed proof must fail.
        reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
        EXPECT_FALSE(lane.CheckProof(reply));
    }
}

TEST_F(LaneCipherTest, LaneWithOtherPhrasesFailsTheChallenge) {
    // Built from two explicit phrases instead of settings. Neither phrase matches the service, so
    // the challenge is encrypted under a different key.
    CLaneCipher lane{"not phrase A", "not phrase C"};
    ASSERT_TRUE(lane.ReadGreeting(Greeting()));
    std::string login, reply;
    ASSERT_TRUE(lane.BuildLogin("", "", login));
    EXPECT_FALSE(ServerAcceptsLogin(login, reply));
}

TEST_F(LaneCipherTest, RequestFromTheLaneDecryptsAndItsResponseDecryptsBack) {
    CLaneCipher lane{CSettings{}};
    ASSERT_TRUE(lane.SetServerPublicKey(service_->GetPublicKeyText()));
    const std::string fields = std::string("TStream=Transaction") + kFs + "TranType=Credit" + kFs + "Purchase=12.34";
    CLaneCipher::CRequestKey key;
    std::string frame;
    ASSERT_TRUE(lane.BuildRequestFrame(fields, "trace-7", key, frame));
    // The frame starts with the trace id, kFs, the status "200" and kStx, which is 7 + 1 + 3 + 1 =
    // 12 characters.
    ASSERT_EQ(frame.substr(0, 12), std::string("trace-7") + kFs + "200" + kStx);
    ASSERT_EQ(frame.back(), kEtx);

    // What request intake does: cut the key block out, decrypt the payload after STX.
    const std::string blobHex = Between(frame, kDc1, kDc2);
    const std::vector<uint8_t> blob = HexBytes(blobHex);
    // The payload runs from just after kStx up to the key block opened by kDc1.
    const std::string payload = frame.substr(12, frame.find(kDc1) - 12);
    std::string plain;
    ASSERT_TRUE(service_->DecryptWithSessionKey(blob.data(), blob.size(), payload, plain));
    EXPECT_EQ(plain, fields);

    const std::string document = "<RStream><CmdResponse><TextResponse>AP</TextResponse></CmdResponse></RStream>";
    std::string responseHex;
    ASSERT_TRUE(service_->EncryptWithSessionKey(blob.data(), blob.size(), responseHex, document));
    std::string received;
    // Status "200" marks an encrypted hex body, which is decrypted with the request's key. Status
    // "000" passes its body through unchanged. Any other status, such as "E00", or a text without
    // the framing is refused.
    ASSERT_TRUE(lane.ReadResponseFrame(key, std::string(1, kFs) + "200" + kStx + responseHex + kEtx, received));
    EXPECT_EQ(received, document);
    ASSERT_TRUE(lane.ReadResponseFrame(key, std::string(1, kFs) + "000" + kStx + "<clear/>" + kEtx, received));
    EXPECT_EQ(received, "<clear/>");
    EXPECT_FALSE(lane.ReadResponseFrame(key, std::string(1, kFs) + "E00" + kStx + responseHex + kEtx, received));
    EXPECT_FALSE(lane.ReadResponseFrame(key, "no frame", received));
}

TEST_F(LaneCipherTest, EveryRequestGetsAFreshSessionKey) {
    CLaneCipher lane{CSettings{}};
    ASSERT_TRUE(lane.SetServerPublicKey(service_->GetPublicKeyText()));
    CLaneCipher::CRequestKey first, second;
    ASSERT_TRUE(lane.NewRequestKey(first));
    ASSERT_TRUE(lane.NewRequestKey(second));
    EXPECT_NE(first.key, second.key);
    EXPECT_NE(first.blobHex, second.blobHex);
    // A fresh key blob is 140 bytes, written as 280 hex digits.
    EXPECT_EQ(first.blobHex.size(), 2u * (12 + 128));
}

// The published MD5 key derivation sample: "1134-kelp" as the mixed phrase, which the
// phrase "/013+jckn" mixes to, gives this 128-bit RC4 cipher text of the bytes 00..1F.
TEST_F(LaneCipherTest, ChallengeKeyMatchesThePublishedDerivation) {
    // Started() builds a second service that uses this phrase in place of the fixture's.
    settings_.challengePhraseA = "/013+jckn";
    const auto service = Started();
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> serverSide = bytes;
    ASSERT_TRUE(service->EncryptChallenge(serverSide.data(), 32, 32, false));
    EXPECT_EQ(BytesToHex(serverSide), "47F45DE2CC3B871B95BCFC39FB86D305DAA291FB80F12A22C3B9EC91DD9FAF50");
    CLaneCipher lane{"/013+jckn", "other"};
    // A lane with the same first phrase must produce the same bytes as the server side.
    ASSERT_TRUE(lane.EncryptWithChallengeKey(bytes, false));
    EXPECT_EQ(bytes, serverSide);
    // Encrypting 32 bytes with room for only 31 is refused.
    EXPECT_FALSE(service->EncryptChallenge(serverSide.data(), 32, 31, false));  // no room
}

// Sessions, request intake and the database thread share the service: its one lock keeps
// the shared cipher contexts consistent, so every caller gets its own correct answer.
TEST_F(LaneCipherTest, ConcurrentCallersEachGetTheirOwnResults) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads each run 40 rounds with their own lane, and every failure or mismatch adds
        // to wrong.
        threads.emplace_back([&, t] {
            CLaneCipher lane{CSettings{}};
            if (!lane.SetServerPublicKey(service_->GetPublicKeyText())) ++wrong;
            for (int i = 0; i < 40; ++i) {
                const std::string fields = "Lane=" + std::to_string(t) + "/" + std::to_string(i);
                CLaneCipher::CRequestKey key;
                std::string hex, plain, field, back;
                // When no key is made the blob stays empty, so the decrypt below fails and the
                // round counts as wrong.
                const std::vector<uint8_t> blob =
                    lane.NewRequestKey(key) ? HexBytes(key.blobHex) : std::vector<uint8_t>{};
                const bool ok = lane.Encrypt(key, fields, hex) &&
                                service_->DecryptWithSessionKey(blob.data(), blob.size(), hex, plain) &&
                                service_->EncryptStrong_db3DES(fields, fields, field) &&
                                service_->DecryptStrong_db3DES(fields, field, back);
                if (!ok || plain != fields || back != fields) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(LaneCipherInputTest, BadGreetingsAndKeysAreRefused) {
    CLaneCipher lane{CSettings{}};
    // These 32 uppercase digits pass the challenge check, so the greetings below fail only on
    // their key part.
    const std::string challenge = std::string(1, kRs) + std::string(32, 'A') + kUs;
    const std::string header = "0602000000A4000052534131000400000100010";
    EXPECT_FALSE(lane.ReadGreeting("CONNECTED" + challenge));
    // The key header sits within kDc1 and kDc2, but no modulus follows it.
    EXPECT_FALSE(lane.ReadGreeting(std::string(1, kDc1) + header + "0" + kDc2 + challenge));  // no modulus
    EXPECT_FALSE(lane.SetServerPublicKey("06020000"));
    EXPECT_FALSE(lane.SetServerPublicKey(""));
    std::string login;
    // Building a login and making a request key both need a greeting or a server key first; this
    // lane has neither.
    EXPECT_FALSE(lane.BuildLogin("", "", login));  // no greeting yet
    CLaneCipher::CRequestKey key;
    EXPECT_FALSE(lane.NewRequestKey(key));
    // A proof with nothing between kRs and kUs is refused.
    EXPECT_FALSE(lane.CheckProof(std::string("Login Verified.") + kRs + kUs));
}

TEST_F(LaneCipherTest, ChallengeMustBeThirtyTwoUpperCaseDigits) {
    CLaneCipher lane{CSettings{}};
    const std::string key = service_->GetPublicKeyText();
    // 30 digits are too few and lowercase digits are refused; only 32 uppercase digits pass.
    EXPECT_FALSE(lane.ReadGreeting(key + kRs + std::string(30, 'A') + kUs));
    EXPECT_FALSE(lane.ReadGreeting(key + kRs + std::string(32, 'a') + kUs));
    EXPECT_TRUE(lane.ReadGreeting(key + kRs + std::string(32, 'A') + kUs));
    std::string login;
    // A password that holds kEtx is refused, since kEtx ends the login.
    EXPECT_FALSE(lane.BuildLogin("", std::string("pass") + kEtx, login));
}

}  // namespace
}  // namespace halvex::test
