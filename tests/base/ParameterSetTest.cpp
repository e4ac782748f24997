/*
 * Checks CParameterSet, a numbered table of parameters 0 to 22, each with a name, type code,
 * length limits and value. Its text form is a header, a version line, then one "No.N
 * NAME.TYPE.MIN.MAX.VALUE" line per parameter. Validate accepts a full candidate list only if
 * every entry matches the table and its rule; it then takes the values and sets the version to 5.
 * The second half checks CheckConfiguration, which reads MerchantParams.txt through a
 * CParameterStore from the working directory and logs why a start is refused.
 */
#include "base/config/ParameterSet.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

#include "base/config/ConfigurationCheck.h"
#include "base/config/ParameterStore.h"
#include "base/log/LogWriter.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

// Copies the default entries and changes the value of one number, leaving its type and limits as
// they are; a number not in the table changes nothing.
std::vector<ParameterEntry> DefaultsWith(int number, const std::string& value) {
    std::vector<ParameterEntry> entries = CParameterSet::Defaults().ToEntries();
    for (ParameterEntry& entry : entries)
        if (entry.number == number) entry.value = value;
    return entries;
}

TEST(ParameterSetTest, TextFormOfTheDefaults) {
    const std::string text = CParameterSet::Defaults().ToText();
    // The text starts with the header and "Ver=5". Each line then joins number, name, type,
    // minimum, maximum and value with dots, so an empty value (No.9) ends in a dot and a one-blank
    // value (No.19) ends in a blank.
    EXPECT_EQ(text.rfind("Param Settings:\nVer=5\nNo.0 NUMPARMS.NS1.1.2.22\n", 0), 0u);
    EXPECT_NE(text.find("\nNo.1 MERCHANT ID.AN1.15.15.000000000000000\n"), std::string::npos);
    EXPECT_NE(text.find("\nNo.5 PRIMARY URL .AN2.1.50.0\n"), std::string::npos);
    EXPECT_NE(text.find("\nNo.9 KEVO CLIENT/SERVER PASSWORD.AN2.0.12.\n"), std::string::npos);
    EXPECT_NE(text.find("\nNo.18 IP CONNECT TIMEOUT.NS1.1.2.3\n"), std::string::npos);
    EXPECT_NE(text.find("\nNo.19 PARTNER NAME.AN2.1.40. \n"), std::string::npos);
    EXPECT_NE(text.find("\nNo.22 LANE IDS.AN2.1.300.0\n"), std::string::npos);
}

TEST(ParameterSetTest, TextFormReadsBackToTheSameSet) {
    CParameterSet set = CParameterSet::Defaults();
    std::string error;
    // The value "9,.x" holds dots, so reading the text back must not split the value at its own
    // dots.
    ASSERT_TRUE(set.Validate(DefaultsWith(16, "9,.x"), error)) << error;  // a value holding dots
    std::string version;
    std::vector<ParameterEntry> entries;
    ASSERT_TRUE(CParameterSet::FromText(set.ToText(), version, entries, error)) << error;
    CParameterSet read = CParameterSet::Defaults();
    // FromText only parses; the entries become a set through Validate on fresh defaults, and that
    // set must equal the one written.
    ASSERT_TRUE(read.Validate(entries, error)) << error;
    EXPECT_EQ(version, "5");
    EXPECT_EQ(read, set);
}

struct ValidationCase {
    const char* name;
    std::vector<ParameterEntry> candidate;
    const char* error;  // empty: accepted
};

// Replaces the whole entry, type and limits included, so a case can present a definition that
// disagrees with the table.
std::vector<ParameterEntry> DefaultsWithEntry(const ParameterEntry& replacement) {
    std::vector<ParameterEntry> entries = CParameterSet::Defaults().ToEntries();
    for (ParameterEntry& entry : entries)
        if (entry.number == replacement.number) entry = replacement;
    return entries;
}

// Leaves 22 entries, one short of the 23 expected.
std::vector<ParameterEntry> Without(int number) {
    std::vector<ParameterEntry> entries = CParameterSet::Defaults().ToEntries();
    std::erase_if(entries, [&](const ParameterEntry& entry) { return entry.number == number; });
    return entries;
}

std::vector<ValidationCase> ValidationCases() {
    auto extra = CParameterSet::Defaults().ToEntries();
    // Number 23 is past the last parameter, 22; the out-of-bounds text is the one expected, not a
    // count error for the extra entry.
    extra.push_back({23, "NS1", 1, 2, "1"});
    // Each case gives the exact first error text Validate must return, or an empty text when the
    // candidate must be accepted. A dial prefix with a comma, an empty password and value 1 for
    // parameter 7 pass, while 2 there does not.
    return {
        {"OutOfBounds", extra, "Parm#: 23 is out of bounds."},
        {"WrongType", DefaultsWithEntry({1, "NS1", 15, 15, "000000000000000"}),
         "Parm#: 1 [MERCHANT ID] Receive Data Type: [NS1] is incorrect expecting: [AN1]."},
        {"WrongMinimum", DefaultsWithEntry({2, "AN1", 7, 8, "00000000"}), "Parm#: 2 MinLen 7 is incorrect [8]."},
        {"WrongMaximum", DefaultsWithEntry({2, "AN1", 8, 9, "00000000"}), "Parm#: 2 MaxLen 9 is incorrect [8]."},
        {"ShortMerchantId", DefaultsWith(1, "12345678901234"), "Parm#: 1 failed to Validate (1) [12345678901234]"},
        {"HyphenInTerminalId", DefaultsWith(2, "ABCD-123"), "Parm#: 2 failed to Validate (1) [ABCD-123]"},
        {"LowerCaseYes", DefaultsWith(8, "y"), "Parm#: 8 failed to Validate (1) [y]"},
        {"LetterInNumber", DefaultsWith(18, "3s"), "Parm#: 18 failed to Validate (1) [3s]"},
        {"ControlCharacterInText", DefaultsWith(19, "A\tB"), "Parm#: 19 failed to Validate (1) [A\tB]"},
        {"MerchantCategoryTwo", DefaultsWith(7, "2"), "Parm#: 7 failed to Validate (2) [2]"},
        {"TransportMethodThree", DefaultsWith(14, "3"), "Parm#: 14 failed to Validate (3) [3]"},
        {"TooFewEntries", Without(21), "Expected 23 Parms Got 22"},
        {"DialPrefixWithComma", DefaultsWith(16, "9,"), ""},
        {"EmptyPassword", DefaultsWith(9, ""), ""},
        {"Restaurant", DefaultsWith(7, "1"), ""},
    };
}

class ParameterValidationTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(ParameterValidationTest, FirstFailureTextOrAccepted) {
    CParameterSet set = CParameterSet::Defaults();
    // Setting version 4 first makes the check that acceptance writes 5 meaningful, and lets the
    // comparison for a refused candidate cover the version too.
    set.SetVersion("4");
    const CParameterSet before = set;
    std::string error;
    const bool accepted = set.Validate(GetParam().candidate, error);
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(accepted) << error;
        EXPECT_EQ(set.GetVersion(), "5");
    } else {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(error, GetParam().error);
        EXPECT_EQ(set, before);  // a refused candidate changes nothing
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, ParameterValidationTest, testing::ValuesIn(ValidationCases()), test::CaseName());

// Validate changes only the value: the record keeps its table name and its lengthChecked flag,
// true for 1 and false for 4.
TEST(ParameterSetTest, ValidatedValuesKeepTheTableDefinition) {
    CParameterSet set = CParameterSet::Defaults();
    std::string error;
    ASSERT_TRUE(set.Validate(DefaultsWith(1, "123456789012345"), error));
    const ParameterRecord& record = set.Records().at(1);
    EXPECT_EQ(record.name, "MERCHANT ID");
    EXPECT_EQ(record.value, "123456789012345");
    EXPECT_TRUE(record.lengthChecked);
    EXPECT_FALSE(set.Records().at(4).lengthChecked);
}

// The password shows as eight asterisks for the seven-character value, and the value itself
// appears nowhere in the text.
TEST(ParameterSetTest, MaskedForDisplayHidesOnlyThePassword) {
    CParameterSet set = CParameterSet::Defaults();
    std::string error;
    ASSERT_TRUE(set.Validate(DefaultsWith(9, "Secret1"), error));
    const std::string shown = set.MaskedForDisplay().ToText();
    EXPECT_EQ(shown.find("Secret1"), std::string::npos);
    EXPECT_NE(shown.find("No.9 KEVO CLIENT/SERVER PASSWORD.AN2.0.12.********\n"), std::string::npos);
}

// The start check reads MerchantParams.txt of the working directory and logs its notice.
class ConfigurationCheckTest : public testing::Test {
protected:
    // dir_ is built before SetUp runs, so the log directory is made inside the temporary working
    // directory, where the shared log writer writes.
    void SetUp() override { std::filesystem::create_directory("MOVAREL_LOGS"); }
    // Flush pushes the shared writer's queue to the file before it is read.
    std::string Logged() {
        CLogWriter::Instance().Flush();
        return test::ReadLogs(dir_.Path());
    }
    test::ScopedWorkingDir dir_;
    CParameterStore store_;
};

TEST_F(ConfigurationCheckTest, MissingFileMeansNotSet) {
    // With no MerchantParams.txt the check fails and logs the setup notice.
    EXPECT_FALSE(CheckConfiguration(store_));
    EXPECT_NE(Logged().find("Configuration not Set! - Use Setup | Merchant Parameters"), std::string::npos);
}

TEST_F(ConfigurationCheckTest, StoredSetThatDiffersStarts) {
    std::string error;
    // Replace with only parameter 1 given is accepted, and CheckConfiguration succeeds because the
    // stored set differs from the defaults.
    ASSERT_TRUE(store_.Replace({{1, "123456789012345"}}, error)) << error;
    EXPECT_TRUE(CheckConfiguration(store_));
    const CParameterSet stored = store_.Snapshot();
    EXPECT_EQ(stored.Value(1), "123456789012345");
    // Parameter 20 reads as the number 1, and 40, a number outside the table, reads as empty text.
    EXPECT_EQ(stored.NumberValue(20), 1);
    EXPECT_EQ(stored.Value(40), "");
}

TEST_F(ConfigurationCheckTest, StoredDefaultsMeanNotSet) {
    test::WriteFile("MerchantParams.txt", CParameterSet::Defaults().ToText());
    // A file holding exactly the defaults counts as not configured.
    EXPECT_FALSE(CheckConfiguration(store_));
    EXPECT_NE(Logged().find("Configuration not Set!"), std::string::npos);
}

struct BadFileCase {
    const char* name;
    std::string text;
};

// Reuses the fixture's temporary working directory, log folder and store, with one bad file text
// per case.
class ConfigurationFileTest : public ConfigurationCheckTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(ConfigurationFileTest, ProblemReading) {
    test::WriteFile("MerchantParams.txt", GetParam().text);
    EXPECT_FALSE(CheckConfiguration(store_));
    EXPECT_NE(Logged().find("Problem reading Configuration File - Use Setup | Merchant Parameters"), std::string::npos);
}

// Builds the text of a default set with one value changed and then the version overwritten, so a
// file can be otherwise valid but carry an older version.
std::string StoredText(int number, const std::string& value, const std::string& version = "5") {
    CParameterSet set = CParameterSet::Defaults();
    std::string error;
    set.Validate(DefaultsWith(number, value), error);
    set.SetVersion(version);
    return set.ToText();
}

// Each case must give the "Problem reading" notice: a valid set marked version 4, the first 300
// characters of a valid text, bytes that are no parameter text, an empty file, and a minimum
// length of "x".
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigurationFileTest,
    testing::Values(BadFileCase{"VersionFour", StoredText(1, "123456789012345", "4")},
                    BadFileCase{"PartlyWritten", StoredText(1, "123456789012345").substr(0, 300)},
                    BadFileCase{"Garbage", "\x01\x02 not a parameter file"}, BadFileCase{"Empty", ""},
                    BadFileCase{"BadLimits", "Param Settings:\nVer=5\nNo.1 MERCHANT ID.AN1.x.15.123\n"}),
    test::CaseName());

}  // namespace
}  // namespace halvex
