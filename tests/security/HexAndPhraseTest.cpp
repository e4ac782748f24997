/*
 * Pins the helpers beneath the crypto service: hex printing and parsing, phrase mixing and
 * masking, and CSecretPhrases taking built-in values unless settings give their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config/Settings.h"
#include "security/Hex.h"
#include "security/Phrase.h"
#include "security/SecretPhrases.h"

namespace halvex::test {
namespace {

TEST(HexTest, BytesToHexIsUpperCaseHighNibbleFirst) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(BytesToHex(bytes, 3), "00AB7F");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
}

// Only 0-9 and A-F count. Any other character, lower case included, reads as a 0 nibble, so 'F'
// then 'f' gives 0xF0.
TEST(HexTest, HexPairToByteKnowsOnlyDigitsAndUpperCaseLetters) {
    EXPECT_EQ(HexPairToByte('A', 'B'), 0xAB);
    EXPECT_EQ(HexPairToByte('a', 'b'), 0x00);
    EXPECT_EQ(HexPairToByte('F', 'f'), 0xF0);
    EXPECT_EQ(HexPairToByte('9', '0'), 0x90);
    EXPECT_EQ(HexPairToByte('G', '\0'), 0x00);
    EXPECT_EQ(HexPairToByte('\xFF', '1'), 0x01);
}

// An odd length fails and clears the output. An even string parses pair by pair, so "ab" becomes
// 0x00.
TEST(HexTest, TranslateRefusesOddLengthAndLeavesNoBytes) {
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(TranslateHexStringToByteArray("ABC", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(TranslateHexStringToByteArray("00ab7F", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x00, 0x7F}));
    EXPECT_TRUE(TranslateHexStringToByteArray("", bytes));
    EXPECT_TRUE(bytes.empty());
}

// Even positions gain 2 and odd positions gain 1, wrapping at 256, and a result of 0 becomes 1.
// For example, 0xFE+2 and 0xFF+1 both wrap to 0 and come out as 1.
TEST(PhraseTest, MixPhraseAddsTwoAndOneAndNeverGivesZero) {
    const std::string text = "\xFE\xFF\x10";
    EXPECT_EQ(MixPhrase(text), (std::vector<uint8_t>{0x01, 0x01, 0x12}));
    EXPECT_EQ(MixPhrase("AA"), (std::vector<uint8_t>{'C', 'B'}));
    EXPECT_TRUE(MixPhrase("").empty());
}

// A mask byte equal to 1 drops its character, and any other value keeps it. Characters past the
// end of a shorter mask are kept, as the final 'y' shows.
TEST(PhraseTest, PhraseFromMaskDropsThePositionsMarkedOne) {
    const uint8_t mask[] = {1, 0, 7, 1, 1, 0xFF};
    EXPECT_EQ(PhraseFromMask("xAByzC", mask), "ABC");
    EXPECT_EQ(PhraseFromMask("xABy", std::span<const uint8_t>(mask, 2)), "ABy");
}

TEST(SecretPhrasesTest, BuiltInValuesAssembleFromTheirConcealedForm) {
    const CSecretPhrases phrases = CSecretPhrases::FromSettings(CSettings{});
    EXPECT_EQ(phrases.challengePhraseA, "HX-Lane-Challenge-A");
    EXPECT_EQ(phrases.challengePhraseC, "HX-Lane-Challenge-C");
    EXPECT_EQ(phrases.fieldPhraseD, "HX-Field-Phrase-D");
    EXPECT_EQ(phrases.fieldVersionText, "HX 5.21 FIELD CIPHER");
    EXPECT_EQ(phrases.bdkComponent1, "0123456789ABCDEFFEDCBA9876543210");
    EXPECT_EQ(phrases.bdkComponent2, std::string(32, '0'));
}

// Parsed values replace the built-in ones. A lower-case component comes back in upper case, and an
// unset one keeps its built-in value.
TEST(SecretPhrasesTest, SettingsReplaceTheBuiltInValues) {
    CSettings settings;
    std::string error;
    ASSERT_TRUE(
        CSettings::Parse("challenge_phrase_a = lane A\nchallenge_phrase_c = lane C\nfield_phrase_d = D!\n"
                         "bdk_component_1 = 00112233445566778899aabbccddeeff\n",
                         "test", settings, error))
        << error;
    const CSecretPhrases phrases = CSecretPhrases::FromSettings(settings);
    EXPECT_EQ(phrases.challengePhraseA, "lane A");
    EXPECT_EQ(phrases.challengePhraseC, "lane C");
    EXPECT_EQ(phrases.fieldPhraseD, "D!");
    EXPECT_EQ(phrases.bdkComponent1, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(phrases.bdkComponent2, std::string(32, '0'));
}

}  // namespace
}  // namespace halvex::test
