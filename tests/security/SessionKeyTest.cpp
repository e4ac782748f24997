/*
 * Tests the session-key path of CCryptoService: a blob wraps a session key under the service's
 * exchange key, and the service unwraps it to decrypt a request's hex text and to encrypt the
 * answer. Blobs and cipher texts come from a python3 script and from published blob-format data,
 * so the wrap, byte order and ciphers are checked against outside work. Other cases cover how long
 * an unwrapped key is held, the accepted key lengths and algorithms, malformed and short blobs, a
 * stopped service, and lanes on many threads sharing one service through a shutdown and restart.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"
#include "security/Hex.h"
#include "security/KeyBlob.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// A blob and cipher texts made by python3-cryptography for the fixture key: an outside
// implementation of the wrap, the byte order and the ciphers.
struct OutsideBlob {
    // The wrapped session key as bytes, given to the service as pointer and size.
    std::vector<uint8_t> blob;
    // The request under the session key, as the hex text the service decrypts.
    std::string requestHex;
    // The response cipher text that the service's encryption must match.
    std::string responseHex;
};

// Runs wrap_session_key.py with the fixture key, the algorithm kind, the session key hex and both
// texts, and reads its three output lines in order: blob hex, request hex, response hex. If the
// script fails, the fields stay empty and the later checks fail. The texts are single-quoted for
// the shell, so they must contain no single quote.
OutsideBlob WrapOutside(const std::string& kind, const std::string& sessionHex, const std::string& request,
                        const std::string& response) {
    const std::string output =
        RunCommand("/usr/bin/python3 '" + FixturePath("wrap_session_key.py") + "' '" + FixturePath("exchange1024.pem") +
                   "' " + kind + " " + sessionHex + " '" + request + "' '" + response + "'");
    std::istringstream lines(output);
    std::string blobHex;
    OutsideBlob made;
    std::getline(lines, blobHex);
    std::getline(lines, made.requestHex);
    std::getline(lines, made.responseHex);
    made.blob = HexBytes(blobHex);
    return made;
}

// Each case installs the fixture exchange key, the same key the scripts wrap under, before
// starting the service.
class SessionKeyTest : public CryptoServiceFixture {
protected:
    void SetUp() override {
        CryptoServiceFixture::SetUp();
        InstallFixtureKey();
        service_ = Started();
    }

    std::unique_ptr<CCryptoService> service_;
};

TEST_F(SessionKeyTest, OutsideRc4BlobDecryptsRequestAndEncryptsTheResponseTheSameWay) {
    const std::string request = "TStream=Transaction\x1cTranType=Credit\x1cPurchase=1.00";
    const std::string response = "<RStream><CmdResponse>Approved</CmdResponse></RStream>";
    const OutsideBlob made = WrapOutside("rc4", "00112233445566778899AABBCCDDEEFF", request, response);
    // A 12-byte header followed by one 128-byte block for the 1024-bit exchange key.
    ASSERT_EQ(made.blob.size(), 12u + 128u);

    std::string plain;
    // Decryption and encryption each take the blob, so either direction can reach the session key
    // through it.
    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    EXPECT_EQ(plain, request);
    std::string responseHex;
    ASSERT_TRUE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), responseHex, response));
    // The response must equal the script's byte for byte, so both directions agree with the
    // outside ciphers.
    EXPECT_EQ(responseHex, made.responseHex);
}

// The session key of a request is kept from its decryption to its answer and no longer;
// the answer made after an early release unwraps the blob again and comes out the same.
TEST_F(SessionKeyTest, RequestKeyIsKeptFromDecryptionToAnswerOnly) {
    const OutsideBlob made = WrapOutside("rc4", "00112233445566778899AABBCCDDEEFF", "request", "answer");
    std::string plain, responseHex;
    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    EXPECT_EQ(service_->HeldSessionKeyCount(), 1u);
    ASSERT_TRUE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), responseHex, "answer"));
    EXPECT_EQ(responseHex, made.responseHex);
    EXPECT_EQ(service_->HeldSessionKeyCount(), 0u);

    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    // Releasing drops the held key. The answer below unwraps the blob again and still matches, so
    // the answer's key stream does not depend on the key object that decrypted the request.
    service_->ReleaseSessionKey(made.blob.data(), made.blob.size());
    EXPECT_EQ(service_->HeldSessionKeyCount(), 0u);
    ASSERT_TRUE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), responseHex, "answer"));
    EXPECT_EQ(responseHex, made.responseHex);

    // A request that does not decrypt keeps nothing.
    EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), "ABC", plain));
    EXPECT_EQ(service_->HeldSessionKeyCount(), 0u);
}

// A 24-byte triple-DES key is accepted for decryption only. Encryption fails, leaves the output
// untouched and logs the error looked for below.
TEST_F(SessionKeyTest, TripleDesSessionKeyDecryptsButCannotEncrypt) {
    const OutsideBlob made =
        WrapOutside("3des", "00112233445566778899AABBCCDDEEFF0011223344556677", "Mode=3DES request", "x");
    std::string plain;
    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    EXPECT_EQ(plain, "Mode=3DES request");
    std::string responseHex = "untouched";
    EXPECT_FALSE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), responseHex, "answer"));
    EXPECT_EQ(responseHex, "untouched");
    EXPECT_NE(LogText().find("Error ea during CryptEncrypt!"), std::string::npos);
}

TEST_F(SessionKeyTest, CipherTextRulesOfTheHexText) {
    const OutsideBlob made = WrapOutside("rc4", "0102030405060708090A0B0C0D0E0F10", "ABCD", "x");
    std::string plain = "untouched";
    EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), "", plain));
    // One more digit makes the length odd; neither this nor the empty text touches plain.
    EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex + "0", plain));
    EXPECT_EQ(plain, "untouched");

    // Lower-case digits read as zero nibbles: the text decrypts, to something else.
    std::string lower = made.requestHex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_NE(lower, made.requestHex);
    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), lower, plain));
    EXPECT_NE(plain, "ABCD");
}

TEST_F(SessionKeyTest, ClearTextEndsAtItsFirstNul) {
    const OutsideBlob made = WrapOutside("rc4", "0102030405060708090A0B0C0D0E0F10", "A", "x");
    // "A", NUL, "B" under the same key stream: the known clear byte gives the key stream.
    const uint8_t stream0 = HexBytes(made.requestHex)[0] ^ 'A';
    const OutsideBlob longer = WrapOutside("rc4", "0102030405060708090A0B0C0D0E0F10", "AAA", "x");
    std::vector<uint8_t> stream = HexBytes(longer.requestHex);
    for (uint8_t& b : stream) b ^= 'A';
    ASSERT_EQ(stream[0], stream0);
    const uint8_t cipher[] = {uint8_t(stream[0] ^ 'A'), uint8_t(stream[1] ^ 0), uint8_t(stream[2] ^ 'B')};
    std::string plain;
    // The call succeeds but returns only the text before the NUL.
    ASSERT_TRUE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), BytesToHex(cipher, 3), plain));
    EXPECT_EQ(plain, "A");
}

// A 40-bit RC4 key is keyed with eleven zero salt bytes after it, as the blob format's
// provider does; the published cipher text of the bytes 00..1F under 7340E6E274 shows it.
TEST_F(SessionKeyTest, FortyBitKeyGetsItsZeroSalt) {
    const OutsideBlob made = WrapOutside("rc4", "7340E6E274", "x", "x");
    std::string bytes(32, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    std::string hex;
    ASSERT_TRUE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), hex, bytes));
    EXPECT_EQ(hex, "2659DE2444FA369C110CBB9DB6A2BD24042EE3BA7276F3278DD5B42F56CFF8C9");
}

// Keys of 4 and 17 bytes are refused in both directions; the other tests accept 5 and 16 bytes for
// RC4 and 24 bytes for triple DES.
TEST_F(SessionKeyTest, SessionKeysOfOtherLengthsAreRefused) {
    for (const char* key : {"7340E6E2", "00112233445566778899AABBCCDDEEFF00"}) {
        const OutsideBlob made = WrapOutside("rc4", key, "x", "x");
        std::string plain, hex;
        EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), "00", plain)) << key;
        EXPECT_FALSE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), hex, "x")) << key;
    }
}

// One change made to a good blob. value is the byte written at offset and is unused for the two
// length cases.
struct BlobDamage {
    const char* name;
    size_t offset;  // byte to change; SIZE_MAX: drop the last byte; SIZE_MAX-1: add a byte
    uint8_t value;
};

class SessionKeyDamageTest : public SessionKeyTest, public ::testing::WithParamInterface<BlobDamage> {};

// Every damaged blob fails both directions, with plain left empty and no CryptDecrypt line in the
// log.
TEST_P(SessionKeyDamageTest, MalformedBlobIsRefusedWithoutALogLine) {
    OutsideBlob made = WrapOutside("rc4", "00112233445566778899AABBCCDDEEFF", "request", "x");
    const BlobDamage& damage = GetParam();
    if (damage.offset == SIZE_MAX)
        made.blob.pop_back();
    else if (damage.offset == SIZE_MAX - 1)
        made.blob.push_back(0);
    else
        made.blob[damage.offset] = damage.value;
    std::string plain, hex;
    EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    EXPECT_FALSE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), hex, "response"));
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(ERR_peek_error(), 0u);  // nothing stale for the next OpenSSL caller on this thread
    EXPECT_EQ(LogText().find("CryptDecrypt"), std::string::npos);
}

// Header bytes at offsets 0, 1, 2, 4 and 9 are changed one at a time, and Truncated and Extended
// change the length by one. The last two change the wrapped key at offsets 139 and 12, its most
// and least significant bytes, since the key is stored least significant byte first.
INSTANTIATE_TEST_SUITE_P(Damage, SessionKeyDamageTest,
                         ::testing::Values(BlobDamage{"BlobType", 0, 0x06}, BlobDamage{"Version", 1, 0x01},
                                           BlobDamage{"Reserved", 2, 0x01}, BlobDamage{"SessionAlgorithm", 4, 0x02},
                                           BlobDamage{"WrapAlgorithm", 9, 0x24}, BlobDamage{"Truncated", SIZE_MAX, 0},
                                           BlobDamage{"Extended", SIZE_MAX - 1, 0},
                                           BlobDamage{"WrappedKeyMostSignificantByte", 12 + 127, 0x5A},
                                           BlobDamage{"WrappedKeyLeastSignificantByte", 12, 0x00}),
                         test::CaseName());

// A null pointer with a full blob size, a 10-byte blob shorter than the 12-byte header, and a zero
// size are all refused. After ShutdownCrypto, even a good blob is refused in both directions.
TEST_F(SessionKeyTest, NullShortAndUnstartedBlobsAreRefused) {
    std::string plain, hex;
    const uint8_t shortBlob[] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x00, 0xA4};
    EXPECT_FALSE(service_->DecryptWithSessionKey(nullptr, 140, "00", plain));
    EXPECT_FALSE(service_->DecryptWithSessionKey(shortBlob, sizeof shortBlob, "00", plain));
    EXPECT_FALSE(service_->DecryptWithSessionKey(shortBlob, 0, "00", plain));

    const OutsideBlob made = WrapOutside("rc4", "00112233445566778899AABBCCDDEEFF", "request", "x");
    service_->ShutdownCrypto();
    EXPECT_FALSE(service_->DecryptWithSessionKey(made.blob.data(), made.blob.size(), made.requestHex, plain));
    EXPECT_FALSE(service_->EncryptWithSessionKey(made.blob.data(), made.blob.size(), hex, "x"));
}

// Published blob-format test data: a 1024-bit exchange key given as a
// PRIVATEKEYBLOB, a SIMPLEBLOB wrapping a 56-bit RC4 key, and a message under that key.
constexpr const char* kPublishedPrivateBlob =
    "0702000000A400005253413200040000010001009B64EFCE317CAD56E21E9B96B3F029886EA8C21133D6CC8C69B21AFDFC2321304D2945B6"
    "3A6711801A91F29F01ACC011505FCDB9AD769F6E915571DA9796962275B48344899EF844407CD6CD9D88D688BC56B764E92C242F0D78551C"
    "B267B15EBC0CCF1CE9D39EA2152473D6DB6F83B2F8BCE7473B01EF490898D6A3F92557E9393C53301BF2C96231435D842430219AADDB6291"
    "C807D92FD6B5376FFE7A12BCD9D22BBFD7B1FA7DC048DD74DD5504A18BC10AC4A55762EE088BF9196C5206F8730F24C9719FC545173EAE06"
    "81A2964006BFEB9E802B27208F38CFEBFF3B3841356966131D3C013BF637CA9C617498CFC96EE890C7B733C0073CF8C8F6F2D7F02162588A"
    "55BFA12D3DA669C5021931F0940F455C951B53BCF5B01A8FBF40E0C773E7726EEBB10F38C5F8EE04ED341A10F95334F33EE65CD14765CDBD"
    "F106CBB4B126399F71FE3DF862AB228B0EDCB9E87406FC8C25A1A9CF07F9AC21017B1CDC94BD47E1A08659356A6FB970267C3CFDBD813936"
    "42C2BDBE84279A6981DA9927C24F6233F47930C5635471F14722259B6C002F1CF41F85BCF6676AE3F6558AEFD00BD3A2C55170150AF0984C"
    "B719620E2D2A4A7D7A0AC417E35D2052A998C3AA11F6BF4C94998189F07F66AAC888D7318471B66409760B7F1A1F2EFECD592A541184D46A"
    "61DFAA76669D8211563DD252E6425A77929834F3566C9610405916CB7761E3BF4BD439FBB14EC174EC7AEA3D68BB0BE6C606BFDD7F9442C0"
    "0FE492336C6E1BBA73F97984DF4500E494889D0889CFF2A4C547458586A5CCA8F25D5807";
constexpr const char* kPublishedSimpleBlob =
    "010200000168000000A40000B8A4DF5E9EB1BF853D242D1E69B767138E78F2DFC669CE467EF2F233206FA1A5598325CB3AB18A1263023CFB"
    "4AFAEF8EF72957B19EA7F302FDCADF5A1F71B626092439DAC0DE2A0ECD1FE5B64F82A0A990D3D96A43142AF7ACD5A05493C4B9E724844D69"
    "5ECC2A32B5FBE4B408D536585940FB297FA71725C40D7837048C4992";

// private_blob_to_pem.py writes the published private key into KeyFile before the start, so the
// service runs on that key.
TEST_F(CryptoServiceFixture, PublishedBlobDataDecryptsThePublishedMessage) {
    ::mkdir(KeyDirectory().c_str(), 0700);
    RunCommand("/usr/bin/python3 '" + FixturePath("private_blob_to_pem.py") + "' " + kPublishedPrivateBlob + " '" +
               KeyFile() + "'");
    const auto service = Started();
    const std::vector<uint8_t> blob = HexBytes(kPublishedSimpleBlob);
    std::string plain;
    ASSERT_TRUE(service->DecryptWithSessionKey(blob.data(), blob.size(), "406428E88AE7A4D41CFDDE71", plain));
    EXPECT_EQ(plain, "Wine rocks!");
    // Its public key text carries the published modulus, least significant byte first.
    const std::string text = service->GetPublicKeyText();
    // Only the ends are compared: the opening \x11 with the first 24 bytes as hex, and the last 4
    // bytes before the closing \x12.
    EXPECT_EQ(text.substr(0, 49),
              "\x11"
              "0602000000A400005253413100040000010001009B64EFCE");
    EXPECT_EQ(text.substr(text.size() - 9), "F92557E9\x12");
}

// Requests from many lanes unwrap their session keys at once (the RSA step runs outside the
// service's lock); each gets its own plain text and an answer its lane can read.
TEST_F(SessionKeyTest, LanesDecryptAndAnswerAtOnceWithKeysOfTheirOwn) {
    constexpr int kLanes = 4, kRequests = 25;
    std::atomic<int> answered{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        // Each lane has its own CLaneCipher and a new request key per request. Any failure returns
        // early, so it shows as a short count below instead of an assertion inside the thread.
        lanes.emplace_back([&, lane] {
            CLaneCipher cipher{CSettings{}};
            if (!cipher.SetServerPublicKey(service_->GetPublicKeyText())) return;
            for (int i = 0; i < kRequests; ++i) {
                const std::string request =
                    "TStream=Transaction\x1cMemo=lane " + std::to_string(lane) + " request " + std::to_string(i);
                CLaneCipher::CRequestKey key;
                std::string requestHex, plain, answerHex, answer;
                if (!cipher.NewRequestKey(key) || !cipher.Encrypt(key, request, requestHex)) return;
                const std::vector<uint8_t> blob = HexBytes(key.blobHex);
                // For each request, the chain checks decryption, encryption of the answer, and
                // that the lane can read the answer.
                if (!service_->DecryptWithSessionKey(blob.data(), blob.size(), requestHex, plain) || plain != request ||
                    !service_->EncryptWithSessionKey(blob.data(), blob.size(), answerHex, "answer to " + request) ||
                    !cipher.Decrypt(key, answerHex, answer) || answer != "answer to " + request)
                    return;
                ++answered;
            }
        });
    }
    for (auto& thread : lanes) thread.join();
    // All 4 × 25 = 100 round trips must complete, and with every request answered, no key stays
    // held.
    EXPECT_EQ(answered.load(), kLanes * kRequests);
    EXPECT_EQ(service_->HeldSessionKeyCount(), 0u);
}

// A shut-down service fails the unwraps still running without a key of the old start, and
// a new start serves again.
TEST_F(SessionKeyTest, ShutdownDuringUnwrapsFailsThemAndARestartServesAgain) {
    CLaneCipher cipher{CSettings{}};
    ASSERT_TRUE(cipher.SetServerPublicKey(service_->GetPublicKeyText()));
    struct Request {
        std::vector<uint8_t> blob;
        std::string hex;
    };
    // The blobs and cipher texts are made up front against the public key read before the
    // shutdown.
    std::vector<Request> requests(40);
    for (Request& request : requests) {
        CLaneCipher::CRequestKey key;
        ASSERT_TRUE(cipher.NewRequestKey(key) && cipher.Encrypt(key, "request", request.hex));
        request.blob = HexBytes(key.blobHex);
    }
    std::atomic<bool> stop{false};
    // Cycles through the requests by index modulo 40, decrypting and releasing, while the main
    // thread shuts the service down and starts it again; its results are not checked.
    std::thread requester([&] {
        std::string plain;
        for (size_t i = 0; !stop.load(); ++i) {
            const Request& request = requests[i % requests.size()];
            if (service_->DecryptWithSessionKey(request.blob.data(), request.blob.size(), request.hex, plain))
                service_->ReleaseSessionKey(request.blob.data(), request.blob.size());
        }
    });
    service_->ShutdownCrypto();
    std::string plain;
    // Right after ShutdownCrypto, a good request is refused.
    EXPECT_FALSE(
        service_->DecryptWithSessionKey(requests[0].blob.data(), requests[0].blob.size(), requests[0].hex, plain));
    ASSERT_TRUE(service_->InitCrypto());
    // The requester stops only after the restart, so its unwraps meet both the shutdown and the
    // new start.
    stop = true;
    requester.join();
    // The requests were made against the public key read before the shutdown, so decrypting one
    // now shows the restarted service uses the same exchange key.
    EXPECT_TRUE(
        service_->DecryptWithSessionKey(requests[1].blob.data(), requests[1].blob.size(), requests[1].hex, plain));
    EXPECT_EQ(plain, "request");
}

}  // namespace
}  // namespace halvex::test
