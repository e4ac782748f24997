/*
 * Checks DUKPT key derivation and decryption against fixed vectors. The key tests chain CDukpt's
 * three steps (BDK and KSN to initial key, initial key and KSN to transaction key, transaction key
 * to data key) and compare each result with a row of kKeyVectors. The service tests call
 * CCryptoService::DecryptDukptData, which takes cipher text and KSN as hex and uses the BDK
 * assembled from two settings components. The remaining tests fix the error codes for unusable
 * input, the order of the checks, the size limits and how lower-case hex is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "CryptoTestSupport.h"
#include "security/CipherLibrary.h"
#include "security/CryptoService.h"
#include "security/Dukpt.h"
#include "security/Hex.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// The 16 bytes of a double-length key, written as 32 hex digits; it is the same text
// SecretPhrasesTest expects as the built-in first BDK component.
constexpr const char* kTestBdk = "0123456789ABCDEFFEDCBA9876543210";

// Bytes are copied from the front of a zeroed key, so hex shorter than the key leaves trailing
// zeros; the hex must not hold more bytes than the key.
CDukpt::Key KeyOf(const std::string& hex) {
    CDukpt::Key key{};
    const auto bytes = HexBytes(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Works like KeyOf, for a KSN: each 20-digit KSN text here gives 10 bytes.
CDukpt::Ksn KsnOf(const std::string& hex) {
    CDukpt::Ksn ksn{};
    const auto bytes = HexBytes(hex);
    std::copy(bytes.begin(), bytes.end(), ksn.begin());
    return ksn;
}

// Published X9.24-1 initial-sequence values: transaction key and 2009 data key.
struct KeyVector {
    // Twenty hex digits; the rows differ only in the last digit, the counter values 1 to 5.
    const char* ksn;
    // The expected TransactionKey result, as upper-case hex in the form BytesToHex prints.
    const char* transactionKey;
    // The expected DataKey result for the same row.
    const char* dataKey;
    const char* requestCipher;  // "4012345678909D987" zero-filled to 24 bytes, under the data key
};

const KeyVector kKeyVectors[] = {
    {"FFFF9876543210E00001", "042666B49184CFA368DE9628D0397BC9", "448D3F076D8304036A55A3D7E0055A78",
     "FC0D53B7EA1FDA9EE68AAF2E70D9B9506229BE2AA993F04F"},
    {"FFFF9876543210E00002", "C46551CEF9FD24B0AA9AD834130D3BC7", "F1BE73B36135C5C26CF937D50ABBE5AF",
     "A2B4E70F846E63D68775B7215EB4563DFD3037244C61CC13"},
    {"FFFF9876543210E00003", "0DF3D9422ACA56E547676D07AD6BADFA", "EEEEF522C67239E4A2A65FEBF4C511F4",
     "BD751E65F10E75B6C1D5B1D283496A36C2DE21D993C387A7"},
    {"FFFF9876543210E00004", "279C0F6AEED0BE652B2C733E1383AE91", "BCF2610997C3AC3C5F13AE965A1B773B",
     "1118F50947441BBDA3C8C70220021A12EC31CC473F7215F4"},
    {"FFFF9876543210E00005", "5F8DC6D2C845C125508DDC048093B83F", "F3054D8B7471284BDB4EE18AFC3B091B",
     "9FD7BD1EC28845ACA93367A9DA9317BD555C6B33AE22D365"},
};

class DukptVectorTest : public ::testing::TestWithParam<KeyVector> {};

// The expected initial key is the same in every row, and rows differ only in their counter digits,
// so InitialKey must not depend on them. Each later step takes the previous step's output.
TEST_P(DukptVectorTest, DerivesThePublishedKeys) {
    const KeyVector& vector = GetParam();
    CCipherLibrary library;
    ASSERT_TRUE(library.IsReady());
    CDukpt dukpt(library);
    CDukpt::Key ipek{}, transactionKey{}, dataKey{};
    ASSERT_TRUE(dukpt.InitialKey(KeyOf(kTestBdk), KsnOf(vector.ksn), ipek));
    EXPECT_EQ(BytesToHex(ipek.data(), ipek.size()), "6AC292FAA1315B4D858AB3A3D7D5933A");
    ASSERT_TRUE(dukpt.TransactionKey(ipek, KsnOf(vector.ksn), transactionKey));
    EXPECT_EQ(BytesToHex(transactionKey.data(), transactionKey.size()), vector.transactionKey);
    ASSERT_TRUE(dukpt.DataKey(transactionKey, dataKey));
    EXPECT_EQ(BytesToHex(dataKey.data(), dataKey.size()), vector.dataKey);
}

// DecryptDukptData derives the keys itself from the hex KSN. The 48 cipher digits are 24 bytes, so
// the clear text keeps its 7 trailing NULs after the 17 request characters.
TEST_P(DukptVectorTest, ServiceDecryptsThePublishedCipherText) {
    const KeyVector& vector = GetParam();
    CCryptoService service{CSettings{}, "unused-keys"};  // built-in BDK components: the test BDK
    std::string plain;
    int code = 0;
    ASSERT_TRUE(service.DecryptDukptData(vector.requestCipher, vector.ksn, plain, code));
    EXPECT_EQ(plain, std::string("4012345678909D987") + std::string(7, '\0'));
}

// Case names are built from the KSN text, for example KsnFFFF9876543210E00001.
INSTANTIATE_TEST_SUITE_P(InitialSequence, DukptVectorTest, ::testing::ValuesIn(kKeyVectors),
                         [](const auto& row) { return std::string("Ksn") + row.param.ksn; });

constexpr const char* kTrackCipher =
    "88B0208C24474EB41EE216D3BD0D226777FBBE15CEB7A2F840F16588FA583100848D334DD1B33CCD03728AD03E65993BB82F969EC4C5A6"
    "8A83B8C5D80CC899D0E5C184D5BA48E7FF";
constexpr const char* kTrackClear = "%B4815881002861896^YATES/EUGENE JOHN              ^37829821000123456789?";

// With every KSN digit F, every counter bit is set, and the track still decrypts exactly.
TEST(DukptTrackTest, AllCounterBitsSetDecryptsTheTrack) {
    CCryptoService service{CSettings{}, "unused-keys"};
    std::string plain;
    int code = 0;
    ASSERT_TRUE(service.DecryptDukptData(kTrackCipher, "FFFFFFFFFFFFFFFFFFFF", plain, code));
    EXPECT_EQ(plain, kTrackClear);
}

TEST(DukptTrackTest, BdkComesFromTheTwoSettingComponents) {
    CSettings settings;
    settings.bdkComponent1 = "1111111111111111111111111111111";
    // bdkComponent1 is an optional, so the 32nd digit is appended through its -> operator.
    settings.bdkComponent1->push_back('1');
    settings.bdkComponent2 = "1032547698BADCFEEFCDAB8967452301";  // XOR with all 1s gives the test BDK
    CCryptoService service{settings, "unused-keys"};
    std::string plain;
    int code = 0;
    ASSERT_TRUE(service.DecryptDukptData(kTrackCipher, "FFFFFFFFFFFFFFFFFFFF", plain, code));
    EXPECT_EQ(plain, kTrackClear);

    // With a different second component the BDK changes. Decryption still reports success but
    // gives other text, so a wrong BDK shows only in the result.
    settings.bdkComponent2 = "00000000000000000000000000000000";
    CCryptoService other{settings, "unused-keys"};
    ASSERT_TRUE(other.DecryptDukptData(kTrackCipher, "FFFFFFFFFFFFFFFFFFFF", plain, code));
    EXPECT_NE(plain, kTrackClear);
}

// One rejected input. name labels the case, and code is the value DecryptDukptData must leave in
// its code argument.
struct BadInput {
    const char* name;
    std::string cipher;
    std::string ksn;
    int code;
};

class DukptRejectTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(DukptRejectTest, GivesTheCodeAndNoPlainText) {
    const BadInput& input = GetParam();
    CCryptoService service{CSettings{}, "unused-keys"};
    // Starts non-empty so the test can see that a rejection clears the output.
    std::string plain = "left over";
    int code = 0;
    EXPECT_FALSE(service.DecryptDukptData(input.cipher, input.ksn, plain, code));
    EXPECT_EQ(code, input.code);
    EXPECT_TRUE(plain.empty());
}

// KSNs of 19, 21 and 0 digits, and KSNs with a zero counter, fail as unusable KSNs. Cipher text of
// 202 digits or of odd length fails as unusable cipher. The last case is bad in both ways and must
// report the KSN, so the KSN is checked first.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DukptRejectTest,
    ::testing::Values(
        BadInput{"Ksn19", "00000000", "FFFF9876543210E0001", CCryptoService::kDukptKsnUnusable},
        BadInput{"Ksn21", "00000000", "FFFF9876543210E000011", CCryptoService::kDukptKsnUnusable},
        BadInput{"KsnEmpty", "00000000", "", CCryptoService::kDukptKsnUnusable},
        BadInput{"CounterZero", "00000000", "FFFF9876543210E00000", CCryptoService::kDukptKsnUnusable},
        BadInput{"CounterBitsZeroAboveSet", "00000000", "FFFFFFFFFFFFFFE00000", CCryptoService::kDukptKsnUnusable},
        BadInput{"Cipher202", std::string(202, 'A'), "FFFF9876543210E00001", CCryptoService::kDukptCipherUnusable},
        BadInput{"CipherOdd", "ABC", "FFFF9876543210E00001", CCryptoService::kDukptCipherUnusable},
        BadInput{"KsnCheckedFirst", "ABC", "FFFF", CCryptoService::kDukptKsnUnusable}),
    test::CaseName());

TEST(DukptEdgeTest, TwoHundredDigitsArePlentyAndPartialBlocksAreDropped) {
    CCryptoService service{CSettings{}, "unused-keys"};
    std::string plain;
    int code = 0;
    // The 4 bytes past the last whole 8-byte block are dropped without an error.
    EXPECT_TRUE(service.DecryptDukptData(std::string(200, 'A'), "FFFF9876543210E00001", plain, code));
    EXPECT_EQ(plain.size(), 96u);  // 100 bytes: 12 whole blocks
    // Empty cipher text succeeds and gives empty text.
    EXPECT_TRUE(service.DecryptDukptData("", "FFFF9876543210E00001", plain, code));
    EXPECT_TRUE(plain.empty());
}

// Cipher digits a to f read as 0, so the lower-cased text still has 48 digits. It decrypts without
// error to 24 bytes, but not to the request.
TEST(DukptEdgeTest, LowerCaseHexReadsAsZeroNibbles) {
    CCryptoService service{CSettings{}, "unused-keys"};
    std::string lower = kKeyVectors[0].requestCipher;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string plain;
    int code = 0;
    ASSERT_TRUE(service.DecryptDukptData(lower, kKeyVectors[0].ksn, plain, code));
    EXPECT_NE(plain, std::string("4012345678909D987") + std::string(7, '\0'));
    EXPECT_EQ(plain.size(), 24u);
    // A KSN in lower case is a different KSN (its letters read as 0), not a failure.
    std::string ksn = "ffff9876543210e00001";
    ASSERT_TRUE(service.DecryptDukptData(kKeyVectors[0].requestCipher, ksn, plain, code));
    EXPECT_NE(plain, std::string("4012345678909D987") + std::string(7, '\0'));
}

}  // namespace
}  // namespace halvex::test
