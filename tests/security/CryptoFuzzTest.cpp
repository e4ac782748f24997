/*
 * Feeds seeded random and mutated inputs to the session key decryptor, the DUKPT decryptor, the
 * field cipher, the greeting reader, Base64 decoding and BlowfishCrypt decryption. Each call only
 * has to return with results inside stated bounds. Fuzzer supplies the randomness and a shared
 * time budget. Mutations start from valid inputs, so some cases still get past the first checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "base/Exception.h"
#include "lane/LaneCipher.h"
#include "security/Base64.h"
#include "security/CryptoService.h"
#include "security/Hex.h"
#include "security/TextProtection.h"

namespace halvex::test {
namespace {

// Seeded random inputs from outside: every one must end in a result, never a crash or an
// out-of-bounds read (the sanitizer build checks the latter). Each loop stops after its
// count or its time budget, whichever comes first.
class Fuzzer {
public:
    explicit Fuzzer(uint32_t seed) : random_(seed), start_(std::chrono::steady_clock::now()) {}

    // The three-second budget counts from construction, so one Fuzzer per test spreads it over
    // that test's whole loop.
    bool Continue(int done, int count) const {
        return done < count && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(3);
    }
    // The bound must be positive; every caller here passes at least 1.
    size_t Below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }
    uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }

    // Mostly upper-case hex, sometimes lower case or anything at all.
    std::string HexText(size_t length) {
        // The upper-case hex digits appear twice, so they are drawn more often. Taking sizeof
        // minus one keeps the embedded zero but drops the terminator.
        static constexpr char kChars[] = "0123456789ABCDEF0123456789ABCDEFabcdefXYZ \x11\x12\x00";
        std::string text(length, '0');
        // One draw in 20 takes any byte instead of a listed character.
        for (char& c : text) c = Below(20) == 0 ? static_cast<char>(Byte()) : kChars[Below(sizeof kChars - 1)];
        return text;
    }

    std::vector<uint8_t> Mutated(std::vector<uint8_t> bytes) {
        // The four cases are equally likely: resize (truncate, or zero-extend up to 19 bytes past
        // the end), overwrite 1 to 4 bytes, replace with up to 299 random bytes, or keep the input
        // as it is.
        switch (Below(4)) {
            case 0: bytes.resize(Below(bytes.size() + 20)); break;
            case 1:
                for (size_t n = Below(4) + 1; n > 0 && !bytes.empty(); --n) bytes[Below(bytes.size())] = Byte();
                break;
            case 2:
                bytes.assign(Below(300), 0);
                for (uint8_t& b : bytes) b = Byte();
                break;
            default: break;
        }
        return bytes;
    }

private:
    std::mt19937 random_;
    std::chrono::steady_clock::time_point start_;
};

class CryptoFuzzTest : public CryptoServiceFixture {};

TEST_F(CryptoFuzzTest, DecryptWithSessionKeyTakesAnyBlobAndText) {
    InstallFixtureKey();
    const auto service = Started();
    CLaneCipher lane{CSettings{}};
    ASSERT_TRUE(lane.SetServerPublicKey(service->GetPublicKeyText()));
    CLaneCipher::CRequestKey key;
    ASSERT_TRUE(lane.NewRequestKey(key));
    const std::vector<uint8_t> validBlob = HexBytes(key.blobHex);

    // A fixed seed repeats the same inputs on each run, up to the point where the time budget cuts
    // the loop.
    Fuzzer fuzz(20240611);
    int accepted = 0;
    for (int i = 0; fuzz.Continue(i, 4000); ++i) {
        const std::vector<uint8_t> blob = fuzz.Mutated(validBlob);
        const std::string hex = fuzz.HexText(fuzz.Below(400));
        std::string plain;
        if (service->DecryptWithSessionKey(blob.data(), blob.size(), hex, plain)) {
            ++accepted;
            // Each plain byte takes two hex characters, so the plain text can be at most half the
            // length of the hex text.
            EXPECT_LE(plain.size(), hex.size() / 2);
        }
        std::string response;
        // The response is not checked; the call only has to return.
        service->EncryptWithSessionKey(blob.data(), blob.size(), response, hex);
    }
    EXPECT_GT(accepted, 0);  // the unmutated blob with an even text gets through
}

TEST(DukptFuzzTest, DecryptDukptDataTakesAnyCipherAndKsn) {
    CCryptoService service{CSettings{}, "unused-keys"};
    Fuzzer fuzz(7);
    for (int i = 0; fuzz.Continue(i, 20000); ++i) {
        const std::string cipher = fuzz.HexText(fuzz.Below(210));
        // KSN texts run from 18 to 22 characters.
        const std::string ksn = fuzz.HexText(18 + fuzz.Below(5));
        std::string plain;
        int code = 0;
        if (service.DecryptDukptData(cipher, ksn, plain, code)) {
            // Success keeps only whole 8-byte blocks: 41 characters give 20 bytes, of which 16 are
            // kept.
            EXPECT_EQ(plain.size(), cipher.size() / 2 / 8 * 8);
        } else {
            EXPECT_TRUE(code == CCryptoService::kDukptCipherUnusable || code == CCryptoService::kDukptKsnUnusable);
            EXPECT_TRUE(plain.empty());
        }
    }
}

TEST_F(CryptoFuzzTest, FieldCipherGreetingAndCodecsTakeAnyText) {
    InstallFixtureKey();
    const auto service = Started();
    std::string validField;
    ASSERT_TRUE(service->EncryptStrong_db3DES("salt", "4111111111111111", validField));
    // Skips the leading delimiter and takes the 148-byte key blob as its 296 hex characters.
    const std::vector<uint8_t> validKey = HexBytes(service->GetPublicKeyText().substr(1, 2 * 148));

    CLaneCipher lane{CSettings{}};
    Fuzzer fuzz(99);
    for (int i = 0; fuzz.Continue(i, 3000); ++i) {
        std::string plain;
        const std::vector<uint8_t> field = fuzz.Mutated(HexBytes(validField));
        service->DecryptStrong_db3DES("salt", BytesToHex(field), plain);
        service->DecryptStrong_db3DES("salt", fuzz.HexText(fuzz.Below(80)), plain);

        const std::string greeting =
            std::string(1, '\x11') + BytesToHex(fuzz.Mutated(validKey)) + '\x12' + '\x1E' + fuzz.HexText(32) + '\x1F';
        lane.ReadGreeting(greeting);

        std::vector<uint8_t> raw = fuzz.Mutated({1, 2, 3, 4, 5, 6, 7, 8, 9});
        const std::string text(raw.begin(), raw.end());
        size_t length = fuzz.Below(64);
        const std::vector<uint8_t> decoded = Base64Decode(text, length);
        // The length comes back as the count decoded, so it must equal the vector size.
        EXPECT_EQ(decoded.size(), length);
        try {
            std::string result;
            BlowfishCrypt(text, result, "fuzz key", false);
            // Decryption strips padding, so a result is never longer than its input.
            EXPECT_LE(result.size(), text.size());
        } catch (const mvException&) {
        }
    }
}

}  // namespace
}  // namespace halvex::test
