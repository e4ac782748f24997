/*
 * Checks the length-prefixed string encoding. A write at each length boundary must carry the
 * expected prefix followed by the text, and must read back equal. It also reads a wide-character
 * form and refuses inputs shorter than their prefix says.
 */
#include "base/ArchiveString.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

struct LengthCase {
    size_t length;
    std::string prefix;
};

// The prefix is one byte up to 254, three bytes from 255 through 0xFFFD, and seven bytes from
// 0xFFFE on. The lengths sit on each side of these boundaries.
const LengthCase kLengths[] = {
    {0, std::string("\x00", 1)},
    {40, "\x28"},
    {254, "\xFE"},
    {255, std::string("\xFF\xFF\x00", 3)},
    {300, std::string("\xFF\x2C\x01", 3)},
    {0xFFFD, "\xFF\xFD\xFF"},
    {0xFFFE, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
    {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
};

class ArchiveLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(ArchiveLengthTest, WritesTheLengthFieldAndReadsBack) {
    const std::string text(GetParam().length, 'r');
    const std::string bytes = WriteArchiveString(text);
    EXPECT_EQ(bytes.substr(0, GetParam().prefix.size()), GetParam().prefix);
    EXPECT_EQ(bytes.size(), GetParam().prefix.size() + text.size());
    std::string read;
    ASSERT_TRUE(ReadArchiveString(bytes, read));
    EXPECT_EQ(read, text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveLengthTest, testing::ValuesIn(kLengths),
                         [](const auto& row) { return "Length" + std::to_string(row.param.length); });

TEST(ArchiveStringTest, ReadsTheWideForm) {
    // A wide form of three two-byte characters. One that does not fit in a byte reads back as '?'.
    const std::string bytes = std::string("\xFF\xFE\xFF\x03", 4) + std::string("A\0b\0\x00\x01", 6);
    std::string read;
    ASSERT_TRUE(ReadArchiveString(bytes, read));
    EXPECT_EQ(read, "Ab?");
}

TEST(ArchiveStringTest, RefusesTruncatedBytes) {
    std::string read;
    // The inputs are an empty string, a prefix longer than the text after it, length fields cut
    // short, and a wide form with too few bytes.
    for (const std::string& bytes : {std::string(),
                                     std::string("\x05"
                                                 "abc"),
                                     std::string("\xFF\x2C", 2), std::string("\xFF\xFF\xFF\x10", 4),
                                     std::string("\xFF\xFE\xFF\x02"
                                                 "A",
                                                 5)})
        EXPECT_FALSE(ReadArchiveString(bytes, read)) << bytes.size();
}

}  // namespace
}  // namespace halvex
