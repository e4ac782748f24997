/*
 * Tests the Blowfish block cipher against published vectors in ECB and two chaining modes, and
 * checks its key and buffer length rules. It also tests the BlowfishCrypt text helper, which pads,
 * derives a vector from the key and strips padding on decryption. It ends with the ProtectText and
 * UnprotectText pair. Hex strings go through HexBytes and BytesToHex, and the expected values are
 * written in upper-case hex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "base/Exception.h"
#include "security/Blowfish.h"
#include "security/Hex.h"
#include "security/TextProtection.h"

namespace halvex::test {
namespace {

// These exact texts are compared with exception messages, so any change to the library wording
// must be matched here.
constexpr const char* kKeyLengthText = "Incorrect key length. Key length must be greater than zero and less than 57.";
constexpr const char* kBufferLengthText =
    "Incorrect buffer length. Buffer length must be greater than zero and a multiple of eight.";

// Encrypts in place with one call over the whole buffer, using a cipher built without a vector.
std::string EcbEncrypt(const std::vector<uint8_t>& key, const std::string& plainHex) {
    CBlowfish cipher(key.data(), key.size());
    std::vector<uint8_t> block = HexBytes(plainHex);
    cipher.EncryptBuffer(block.data(), block.data(), block.size(), CBlowfish::kModeEcb);
    return BytesToHex(block);
}

struct EcbVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

class BlowfishEcbTest : public ::testing::TestWithParam<EcbVector> {};

TEST_P(BlowfishEcbTest, PublishedVectorEncryptsAndDecryptsBack) {
    const EcbVector& v = GetParam();
    const std::vector<uint8_t> key = HexBytes(v.key);
    EXPECT_EQ(EcbEncrypt(key, v.plain), v.cipher);
    CBlowfish cipher(key.data(), key.size());
    std::vector<uint8_t> block = HexBytes(v.cipher);
    cipher.DecryptBuffer(block.data(), block.data(), block.size(), CBlowfish::kModeEcb);
    EXPECT_EQ(BytesToHex(block), v.plain);
}

// Keys run from 1 to 24 bytes. The name generator joins the key and plain hex, which are
// alphanumeric and so valid as case names.
INSTANTIATE_TEST_SUITE_P(
    Published, BlowfishEcbTest,
    ::testing::Values(EcbVector{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                      EcbVector{"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                      EcbVector{"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
                      EcbVector{"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
                      EcbVector{"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
                      EcbVector{"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
                      EcbVector{"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
                      EcbVector{"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
                      EcbVector{"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
                      EcbVector{"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210",
                                "05044B62FA52D080"}),
    [](const auto& row) { return std::string("Key") + row.param.key + "Plain" + row.param.plain; });

TEST(BlowfishTest, AsciiKeysOfThePublishedChecks) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    // These keys are the bytes of ASCII text, 26 and 17 bytes long.
    EXPECT_EQ(EcbEncrypt({alphabet.begin(), alphabet.end()}, "424C4F5746495348"), "324ED0FEF413A203");
    const std::string galt = "Who is John Galt?";
    EXPECT_EQ(EcbEncrypt({galt.begin(), galt.end()}, "FEDCBA9876543210"), "CC91732B8022F684");
}

// Key 0123456789ABCDEFF0E1D2C3B4A59687, vector FEDCBA9876543210, the 29-byte published text
// zero-filled to whole blocks; the chain carries from one call to the next.
TEST(BlowfishTest, ChainingModesMatchThePublishedDataAcrossCalls) {
    const std::vector<uint8_t> key = HexBytes("0123456789ABCDEFF0E1D2C3B4A59687");
    const std::vector<uint8_t> data = HexBytes("37363534333231204E6F77206973207468652074696D6520666F722000000000");
    const struct {
        int mode;
        const char* cipher;
        size_t compare;  // CFB64 was published for 29 bytes
    } modes[] = {{CBlowfish::kModeCbc, "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC", 64},
                 {CBlowfish::kModeCfb, "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3", 58}};
    for (const auto& m : modes) {
        // The vector is passed as two 32-bit halves, and a fresh cipher for each mode starts the
        // chain from it.
        CBlowfish encryptor(key.data(), key.size(), 0xFEDCBA98, 0x76543210);
        std::vector<uint8_t> out(data.size());
        // Encrypting 8 then 24 bytes but decrypting 16 and 16 shows that the chain state lives in
        // the object and does not depend on how the data is split across calls.
        encryptor.EncryptBuffer(data.data(), out.data(), 8, m.mode);
        encryptor.EncryptBuffer(data.data() + 8, out.data() + 8, 24, m.mode);
        // CBC compares all 64 hex characters (32 bytes). CFB compares only the first 58, the 29
        // published bytes, since the zero fill after them has no published value.
        EXPECT_EQ(BytesToHex(out).substr(0, m.compare), m.cipher) << m.mode;

        CBlowfish decryptor(key.data(), key.size(), 0xFEDCBA98, 0x76543210);
        decryptor.DecryptBuffer(out.data(), out.data(), 16, m.mode);
        decryptor.DecryptBuffer(out.data() + 16, out.data() + 16, 16, m.mode);
        EXPECT_EQ(out, data) << m.mode;
    }
}

TEST(BlowfishTest, KeyAndBufferLengthsAreChecked) {
    // 56 bytes is the longest key accepted; 57 and 0 are refused with the same text.
    const std::vector<uint8_t> key(57, 0x11);
    try {
        CBlowfish tooLong(key.data(), 57);
        FAIL() << "57-byte key accepted";
    } catch (const mvException& e) {
        EXPECT_EQ(e.GetMessage(), kKeyLengthText);
    }
    EXPECT_THROW(CBlowfish(key.data(), 0), mvException);
    CBlowfish longest(key.data(), 56);
    uint8_t buffer[16] = {};
    try {
        // 12 is not a multiple of eight. A length of 0 is refused as well (below), even though it
        // is a multiple.
        longest.EncryptBuffer(buffer, buffer, 12, CBlowfish::kModeCbc);
        FAIL() << "12-byte buffer accepted";
    } catch (const mvException& e) {
        EXPECT_EQ(e.GetMessage(), kBufferLengthText);
    }
    EXPECT_THROW(longest.DecryptBuffer(buffer, buffer, 0, CBlowfish::kModeEcb), mvException);
}

std::string Crypt(const std::string& source, const std::string& key, bool encrypt) {
    // Presetting the output shows that BlowfishCrypt replaces it rather than appending to it.
    std::string result = "stale";
    BlowfishCrypt(source, result, key, encrypt);
    return result;
}

TEST(BlowfishCryptTest, PadsToWholeBlocksAndDecryptsBack) {
    const struct {
        size_t length;
        size_t encrypted;
    } sizes[] = {{1, 8}, {5, 8}, {8, 16}, {63, 64}, {64, 72}, {65, 72}, {128, 136}, {200, 200 + 8 - 200 % 8}};
    for (const auto& size : sizes) {
        std::string source(size.length, '\0');
        // The bytes i*7+1 differ across the block, so stripping the wrong amount of padding would
        // show.
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + 1);
        const std::string encrypted = Crypt(source, "protected text key", true);
        EXPECT_EQ(encrypted.size(), size.encrypted) << size.length;
        EXPECT_EQ(Crypt(encrypted, "protected text key", false), source) << size.length;
    }
}

TEST(BlowfishCryptTest, ShortKeysTakeZeroBytesForTheRestOfTheVector) {
    const std::string encrypted = Crypt("abc", "k", true);
    EXPECT_EQ(Crypt(encrypted, "k", false), "abc");
    // For the one-byte key "k", the derived vector puts 0x6B, the code of 'k', in the top byte of
    // the first half, with zeros everywhere else.
    CBlowfish cipher(reinterpret_cast<const uint8_t*>("k"), 1, 0x6B000000, 0);
    // Three bytes of text take five pad bytes, each holding the pad count 5.
    uint8_t block[8] = {'a', 'b', 'c', 5, 5, 5, 5, 5};
    cipher.EncryptBuffer(block, block, 8, CBlowfish::kModeCbc);
    EXPECT_EQ(encrypted, std::string(reinterpret_cast<char*>(block), 8));
}

// A clear block made directly with the cipher, with the vector BlowfishCrypt derives
// from the key "ABCDEFGH" (reversed: "HGFEDCBA").
std::string OneBlockEndingIn(uint8_t last) {
    // The vector halves are the codes of the key bytes in reverse order, 'H' 'G' 'F' 'E' then 'D'
    // 'C' 'B' 'A'.
    CBlowfish cipher(reinterpret_cast<const uint8_t*>("ABCDEFGH"), 8, 0x48474645, 0x44434241);
    uint8_t block[8] = {'x', 'y', 'z', 'w', 'v', 'u', 't', last};
    cipher.EncryptBuffer(block, block, 8, CBlowfish::kModeCbc);
    return std::string(reinterpret_cast<char*>(block), 8);
}

TEST(BlowfishCryptTest, PaddingValueRulesOnDecryption) {
    // A last byte of 0 strips nothing, so all eight bytes come back, including the zero.
    EXPECT_EQ(Crypt(OneBlockEndingIn(0), "ABCDEFGH", false), std::string("xyzwvut") + '\0');
    // A last byte of 8 strips the whole block, leaving an empty result.
    EXPECT_EQ(Crypt(OneBlockEndingIn(8), "ABCDEFGH", false), "");
    try {
        // 9 is more than the 8-byte chunk, so decryption raises.
        Crypt(OneBlockEndingIn(9), "ABCDEFGH", false);
        FAIL() << "padding larger than the chunk accepted";
    } catch (const mvException& e) {
        EXPECT_EQ(e.GetMessage(), "Encrypted input invalid.");
    }
}

TEST(BlowfishCryptTest, EmptySourceOrKeyAndLongKeysRaise) {
    const struct {
        std::string source;
        std::string key;
        const char* text;
    } cases[] = {{"", "key", "Encryption source cannot be empty."},
                 {"text", "", "Encryption key cannot be empty."},
                 {"text", std::string(57, 'k'), kKeyLengthText}};
    for (const auto& c : cases) {
        // Both directions check the source and the key and raise the same text.
        for (const bool encrypt : {true, false}) {
            try {
                Crypt(c.source, c.key, encrypt);
                FAIL() << c.text;
            } catch (const mvException& e) {
                EXPECT_EQ(e.GetMessage(), c.text);
            }
        }
    }
}

TEST(BlowfishCryptTest, ArbitraryCipherTextsNeverReadOutOfBounds) {
    // Every length from 1 to 79, aligned or not, must either decode or raise this one message. Any
    // other exception escapes and fails the test.
    for (size_t length = 1; length < 80; ++length) {
        std::string garbage(length, static_cast<char>(length));
        try {
            Crypt(garbage, "key", false);
        } catch (const mvException& e) {
            EXPECT_EQ(e.GetMessage(), "Encrypted input invalid.");
        }
    }
}

TEST(ProtectedTextTest, RoundTripsAndSwallowsFailures) {
    for (const std::string text : {"begin transaction", "commit transaction", "rollback transaction", "x"}) {
        const std::string stored = ProtectText(text);
        EXPECT_NE(stored, text);
        // Stored text is whole cipher blocks, so even the one-character "x" comes out as a
        // multiple of 8.
        EXPECT_EQ(stored.size() % 8, 0u);
        EXPECT_EQ(UnprotectText(stored), text);
    }
    // Empty text maps to empty in both directions instead of raising.
    EXPECT_EQ(ProtectText(""), "");
    EXPECT_EQ(UnprotectText(""), "");
}

}  // namespace
}  // namespace halvex::test
