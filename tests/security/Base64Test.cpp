/*
 * Checks the Base64 codec and the binary value wrapper built on it. It covers round trips of known
 * vectors, how decoding treats stray characters, padding and a length cap, where line breaks fall,
 * and which inputs the wrapper refuses with an exception. The Decode helper also asserts that the
 * decoder reports back the same length as the number of bytes it returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "security/Base64.h"
#include "security/BinaryValue.h"

namespace halvex::test {
namespace {

std::string Encode(const std::string& text, bool lineBreaks = false) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), lineBreaks);
}

// The length goes in as a cap and comes back as the count decoded, so the check below compares the
// updated value with the vector size. The default of 1000 is far above every input here.
std::string Decode(const std::string& text, size_t length = 1000) {
    const std::vector<uint8_t> bytes = Base64Decode(text, length);
    EXPECT_EQ(length, bytes.size());
    return std::string(bytes.begin(), bytes.end());
}

// RFC 4648 section 10 and the codec's own examples.
TEST(Base64Test, PublishedVectorsEncodeAndDecode) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"},
                                                           {"Man", "TWFu"},
                                                           {"Ma", "TWE="}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Encode(plain), encoded);
        EXPECT_EQ(Decode(encoded), plain);
    }
    // These three bytes split into the sextets 62, 63, 62, 63, the two alphabet positions that
    // come after letters and digits.
    const uint8_t all[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Base64Encode(all, 3, false), "+/+/");
}

TEST(Base64Test, DecodingSkipsForeignCharactersAndStopsAtPaddingOrLength) {
    EXPECT_EQ(Decode("TW Fu"), "Man");
    EXPECT_EQ(Decode("T\r\nW*F\tu"), "Man");
    // Decoding ends at the first '=', so the group after it is never read.
    EXPECT_EQ(Decode("TWE=TWFu"), "Ma");
    // A cap of 4 stops partway into the second group, after "Man" and one more byte.
    EXPECT_EQ(Decode("TWFuTWFu", 4), "ManM");
    EXPECT_EQ(Decode("TWFuTWFu", 0), "");
    EXPECT_EQ(Decode("TWF"), "Ma");  // a partial group gives its whole bytes
    // One character holds six bits, too few for a byte, so nothing comes out.
    EXPECT_EQ(Decode("T"), "");
    EXPECT_EQ(Decode("\xFF\x80"), "");
}

TEST(Base64Test, LineBreaksFollowEverySeventySixCharacters) {
    // 57 bytes fill exactly 76 characters, one full line, and with line breaks on that line still
    // ends in CRLF.
    EXPECT_EQ(Encode(std::string(57, 'a'), true), Encode(std::string(57, 'a')) + "\r\n");
    const std::string two = Encode(std::string(60, 'a'), true);
    // 60 bytes give 80 characters: a full 76-character line, its CRLF, then the last 4 characters.
    EXPECT_EQ(two.size(), 76u + 2 + 4);
    EXPECT_EQ(two.substr(76, 2), "\r\n");
    EXPECT_EQ(Decode(two), std::string(60, 'a'));
    EXPECT_EQ(Encode(std::string(57, 'a')).find('\r'), std::string::npos);
}

TEST(BinaryValueTest, CarriesBytesAsBase64) {
    mvCBinaryValue value;
    value.FromBase64("AAEC/w==");
    EXPECT_EQ(value.Bytes(), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(value.ToBase64(), "AAEC/w==");
    const uint8_t raw[] = {'M', 'a', 'n'};
    value.SetBytes(raw, 3);
    mvCBinaryValue copy = value;
    EXPECT_EQ(copy.ToBase64(), "TWFu");
    value.Adopt({1, 2});
    // Assigning after Adopt must carry the adopted bytes, not the earlier ones.
    copy = value;
    EXPECT_EQ(copy.Bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST(BinaryValueTest, BytesThatCannotBeTakenRaiseTheLibraryText) {
    mvCBinaryValue value;
    const uint8_t raw[] = {1};
    try {
        // SIZE_MAX bytes cannot be taken, and the exception carries the decode failure text.
        value.SetBytes(raw, SIZE_MAX);
        FAIL() << "impossible size accepted";
    } catch (const mvException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to Base64 Decode");
    }
    // A null pointer is refused with a nonzero length, but accepted with zero, which gives no
    // bytes.
    EXPECT_THROW(value.SetBytes(nullptr, 4), mvException);
    value.SetBytes(nullptr, 0);
    EXPECT_TRUE(value.Bytes().empty());
}

}  // namespace
}  // namespace halvex::test
