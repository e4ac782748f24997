/*
 * Checks that CTelnetParser splits a telnet byte stream into plain data and commands. The parser
 * carries its state across Feed calls, so the result must not depend on where the stream is cut.
 * The Subnegotiation and Escape builders are checked to double 0xFF inside the bytes they emit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TelnetCodes.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

using namespace telnet;

const std::string kIacS(1, '\xFF');

// The stream arrives in the given pieces; the data and the commands (verb, option, data)
// that come out must not depend on where it was cut.
struct ParseCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string data;
    std::vector<Command> commands;
};

// In SubnegotiationCutAndDoubled, the doubled 0xFF inside the value becomes one byte of the
// command's data. The 500-byte subnegotiation yields no command, and data resumes after it. Option
// 24 has no named constant here but still comes out as a command.
const ParseCase kCases[] = {
    {"PlainData", {"AT\r\n"}, "AT\r\n", {}},
    {"DoubledIacIsOneDataByte",
     {"a\xFF\xFF"
      "b"},
     "a\xFF"
     "b",
     {}},
    {"IacCutBetweenReads",
     {"a\xFF",
      "\xFF"
      "b"},
     "a\xFF"
     "b",
     {}},
    {"NegotiationCutBetweenReads",
     {"x\xFF\xFB",
      "\x2C"
      "y"},
     "xy",
     {{kWill, kOptionComPort, ""}}},
    {"SubnegotiationCutAndDoubled",
     {"\xFF\xFA\x2C\x6B", "\xFF\xFF\xFF",
      "\xF0"
      "z"},
     "z",
     {{kSb, kOptionComPort, "\x6B\xFF"}}},
    {"OverlongSubnegotiationIsDropped",
     {"\xFF\xFA\x2C" + std::string(500, 'q') +
      "\xFF\xF0"
      "ok"},
     "ok",
     {}},
    {"NopAndUnknownOptionsPass",
     {"\xFF\xF1"
      "a\xFF\xFD\x18"
      "b"},
     "ab",
     {{kDo, 24, ""}}},
};

class TelnetParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TelnetParserTest, SplitsDataFromCommands) {
    const ParseCase& c = GetParam();
    CTelnetParser parser;
    std::string data;
    std::vector<Command> commands;
    // Data and commands are appended across calls, and the parser keeps any partial sequence for
    // the next piece.
    for (const std::string& piece : c.pieces) parser.Feed(piece, data, commands);
    EXPECT_EQ(data, c.data);
    ASSERT_EQ(commands.size(), c.commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].verb, c.commands[i].verb);
        EXPECT_EQ(commands[i].option, c.commands[i].option);
        EXPECT_EQ(commands[i].data, c.commands[i].data);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TelnetParserTest, ::testing::ValuesIn(kCases), CaseName());

TEST(TelnetCodesTest, SubnegotiationDoublesIacInItsValue) {
    // The four value bytes become five, because the 0xFF among them is doubled.
    EXPECT_EQ(Subnegotiation(kOptionComPort, kSetBaudRate, std::string("\x00\x00\xFF\x01", 4)),
              std::string("\xFF\xFA\x2C\x01\x00\x00\xFF\xFF\x01\xFF\xF0", 11));
    EXPECT_EQ(Escape("\xFF"
                     "a"),
              "\xFF\xFF"
              "a");
}

}  // namespace
}  // namespace halvex::test
