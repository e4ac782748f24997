/*
 * Tests the field cipher of EncryptStrong_db3DES and DecryptStrong_db3DES. One test fixes its
 * building blocks on known values: SHA-1 of a phrase, its expansion to a triple-DES key, and CBC
 * cipher texts. The service tests compare the service's output with field_cipher.py run on the
 * same salt, phrase D, version text and installation number. They also cover round trips, the size
 * limit and the log line each rejected cipher text leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "security/CipherLibrary.h"
#include "security/CryptoService.h"
#include "security/Hex.h"
#include "security/OpenSslHandles.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// A view over the string's bytes that is valid only while the string lives; each use here ends
// within the full expression that made it.
std::span<const uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The published derivation: SHA-1 of "my_key" expanded to a triple-DES key, and that
// key's CBC cipher texts with a zero vector and PKCS#5 padding.
TEST(FieldKeyDerivationTest, ExpansionAndCipherMatchThePublishedValues) {
    CCipherLibrary library;
    ASSERT_TRUE(library.IsReady());
    const std::vector<uint8_t> hash = Digest(library.Sha1(), BytesOf("my_key"));
    EXPECT_EQ(BytesToHex(hash), "0F7DA3F82F86E5EA63D3AC270F091AF4BCFA819A");
    std::vector<uint8_t> key(24);
    // The size of the output vector sets the key length, 24 bytes here.
    ASSERT_TRUE(ExpandHashToKey(library.Sha1(), hash, key));
    EXPECT_EQ(BytesToHex(key), "13606B772B52B5F83BE4FF04572EB8AC3E8A75AC4489FE67");
    std::vector<uint8_t> aes128(16);
    // A 16-byte request begins with the same bytes as the 24-byte key; the 30 digits compare its
    // first 15 bytes.
    ASSERT_TRUE(ExpandHashToKey(library.Sha1(), hash, aes128));
    EXPECT_EQ(BytesToHex(aes128).substr(0, 30), "13606B772B52B5F83BE4FF04572EB8");

    // One context serves all three cases, so each RunCipher call must start the cipher over on it.
    const EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    const struct {
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"", "2EFA043D27C9EF26"}, {"hello", "39C5E8CB067E2FD7"}, {"12345678", "792622BCBCADDA8E4A7A45B2D274DBDB"}};
    // Padding fills whole 8-byte blocks. Empty and 5-byte texts make one block (16 digits), while
    // an 8-byte text gains a full padding block (32 digits).
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(RunCipher(ctx.get(), library.TripleDesCbc(), key, true, true, BytesOf(c.plain), out));
        EXPECT_EQ(BytesToHex(out), c.cipher) << c.plain;
    }
}

class FieldCipherTest : public CryptoServiceFixture {
protected:
    void SetUp() override {
        CryptoServiceFixture::SetUp();
        InstallFixtureKey();
        service_ = Started();
    }

    // Passes the script the salt, phrase D (the built-in text when settings leave it unset), the
    // version text and the service's installation number. Each value is single-quoted for the
    // shell, so salts and texts must contain no single quote.
    std::string Outside(const std::string& salt, const std::string& plain, const CSettings& settings) {
        const std::string phraseD = settings.fieldPhraseD.value_or("HX-Field-Phrase-D");
        return RunCommand("/usr/bin/python3 '" + FixturePath("field_cipher.py") + "' '" + salt + "' '" + phraseD +
                          "' '" + settings.fieldVersionText + "' " + service_->InstallationNumber() + " '" + plain +
                          "'");
    }

    std::unique_ptr<CCryptoService> service_;
};

// A salt with a space, an empty salt, an empty field and a 40-byte field must each match the
// script and decrypt back over a stale output.
TEST_F(FieldCipherTest, EqualsAnOutsideTripleDesOfTheDerivedKey) {
    for (const auto& [salt, plain] : std::vector<std::pair<std::string, std::string>>{
             {"FreeText 17", "4111111111111111"}, {"", "1225"}, {"salt", ""}, {"x", std::string(40, 'z')}}) {
        std::string hex;
        ASSERT_TRUE(service_->EncryptStrong_db3DES(salt, plain, hex));
        EXPECT_EQ(hex, Outside(salt, plain, settings_)) << salt << "/" << plain;
        std::string back = "stale";
        ASSERT_TRUE(service_->DecryptStrong_db3DES(salt, hex, back));
        EXPECT_EQ(back, plain);
    }
}

// The second service starts from the changed settings_, and the script given those settings agrees
// with it, so both values reach the key.
TEST_F(FieldCipherTest, ConfiguredPhraseAndVersionTextChangeTheKey) {
    settings_.fieldPhraseD = "Another phrase D";
    settings_.fieldVersionText = "HX 5.21 OTHER CIPHER";
    const auto other = Started();
    std::string mine, theirs;
    ASSERT_TRUE(service_->EncryptStrong_db3DES("s", "4111111111111111", mine));
    ASSERT_TRUE(other->EncryptStrong_db3DES("s", "4111111111111111", theirs));
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(theirs, Outside("s", "4111111111111111", settings_));
}

// Under another salt, the same hex must not decrypt to the empty field: it either fails or gives
// other text.
TEST_F(FieldCipherTest, EmptyFieldIsOnePaddingBlockAndSaltMatters) {
    std::string hex;
    ASSERT_TRUE(service_->EncryptStrong_db3DES("salt", "", hex));
    EXPECT_EQ(hex.size(), 16u);
    std::string plain = "stale";
    ASSERT_TRUE(service_->DecryptStrong_db3DES("salt", hex, plain));
    EXPECT_EQ(plain, "");
    EXPECT_FALSE(service_->DecryptStrong_db3DES("other salt", hex, plain) && plain.empty());
}

// 32767 bytes pad to 32768, which is 65536 digits. 32768 bytes would pad to 32776, so they are
// refused and the output is left as it was.
TEST_F(FieldCipherTest, FieldsUpToTheWorkingBufferFit) {
    std::string hex = "untouched";
    ASSERT_TRUE(service_->EncryptStrong_db3DES("s", std::string(32767, 'x'), hex));
    EXPECT_EQ(hex.size(), 2u * 32768);
    std::string plain;
    ASSERT_TRUE(service_->DecryptStrong_db3DES("s", hex, plain));
    EXPECT_EQ(plain, std::string(32767, 'x'));

    hex = "untouched";
    EXPECT_FALSE(service_->EncryptStrong_db3DES("s", std::string(32768, 'x'), hex));
    EXPECT_EQ(hex, "untouched");
    EXPECT_NE(LogText().find("Error ea  More data is available. during EncryptStrong_db3DES-CryptEncrypt"),
              std::string::npos);
}

struct BadCipher {
    const char* name;
    std::string hex;
    const char* logLine;
};

// Each case uses the started service of FieldCipherTest with one BadCipher.
class FieldCipherRejectTest : public FieldCipherTest, public ::testing::WithParamInterface<BadCipher> {};

TEST_P(FieldCipherRejectTest, FailsWithItsLogLineAndAnEmptyResult) {
    std::string plain = "stale";
    EXPECT_FALSE(service_->DecryptStrong_db3DES("salt", GetParam().hex, plain));
    EXPECT_TRUE(plain.empty());
    EXPECT_NE(LogText().find(GetParam().logLine), std::string::npos);
}

// Odd length, and hex of 32776 bytes (over the 32768-byte buffer), fail in hex translation. Empty,
// partial-block and badly padded texts fail in decryption.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FieldCipherRejectTest,
    ::testing::Values(
        BadCipher{"OddLength", "2EFA043D27C9EF2", "Error during CRequest::TranslateHexStringToByteArray!"},
        BadCipher{"LongerThanTheBuffer", std::string(2 * 32768 + 16, 'A'),
                  "Error during CRequest::TranslateHexStringToByteArray!"},
        BadCipher{"Empty", "", "Error 80090005  Bad Data. during DecryptStrong_db3DES"},
        BadCipher{"NotWholeBlocks", "2EFA043D27C9", "Error 80090005  Bad Data. during DecryptStrong_db3DES"},
        BadCipher{"WrongKeyOrPadding", "0000000000000000", "Error 80090005  Bad Data. during DecryptStrong_db3DES"}),
    test::CaseName());

}  // namespace
}  // namespace halvex::test
