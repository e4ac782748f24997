/*
 * Checks CDailyLogFile, which appends text to a file named by the date passed with each append
 * rather than by the clock. The fixture gives each test a fresh temporary directory and a writer
 * on it. Primary and Alternate rebuild the two names the writer may use for a date, so a test can
 * read back, remove or block those paths between appends.
 */
#include "base/log/DailyLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace halvex {
namespace {

using test::ReadFile;
using test::ScopedTempDir;

// Dates are month, day, year, as the QPX03072025 name in the first test shows.
constexpr CDailyLogFile::Date kDay{3, 7, 2025};
constexpr CDailyLogFile::Date kNextDay{3, 8, 2025};

class DailyLogFileTest : public testing::Test {
protected:
    std::string Primary(const CDailyLogFile::Date& date) const {
        return CDailyLogFile::PrimaryFileName(dir_.Path().string(), date);
    }
    std::string Alternate(const CDailyLogFile::Date& date) const {
        return CDailyLogFile::AlternateFileName(dir_.Path().string(), date);
    }

    ScopedTempDir dir_;
    // file_ is declared after dir_, so the temporary directory exists before the writer is built
    // on its path.
    CDailyLogFile file_{dir_.Path().string()};
};

TEST(DailyLogFileNameTest, NamesCarryMonthDayYear) {
    EXPECT_EQ(CDailyLogFile::PrimaryFileName("MOVAREL_LOGS", kDay), "MOVAREL_LOGS/QPX03072025.log");
    EXPECT_EQ(CDailyLogFile::AlternateFileName("MOVAREL_LOGS", kDay), "MOVAREL_LOGS/QPX03072025_ALT.log");
}

// Each append goes to the file of the date it is given, so a later date starts a new file and
// leaves the earlier one with only its own line.
TEST_F(DailyLogFileTest, NewDateStartsTheFileOfThatDate) {
    ASSERT_TRUE(file_.Append("late\n", kDay));
    ASSERT_TRUE(file_.Append("early\n", kNextDay));
    EXPECT_EQ(ReadFile(Primary(kDay)), "late\n");
    EXPECT_EQ(ReadFile(Primary(kNextDay)), "early\n");
}

// The second append must notice the removed path and create the file again; its content shows the
// old line did not come back.
TEST_F(DailyLogFileTest, DeletedFileIsMadeAgain) {
    ASSERT_TRUE(file_.Append("gone\n", kDay));
    std::filesystem::remove(Primary(kDay));
    ASSERT_TRUE(file_.Append("kept\n", kDay));
    EXPECT_EQ(ReadFile(Primary(kDay)), "kept\n");
}

// A directory at the primary path makes it unopenable, so "one" lands in the alternate. Once that
// directory is removed, the very next append goes back to the primary, so the primary is tried
// again on each append.
TEST_F(DailyLogFileTest, AlternateServesUntilThePrimaryCanBeOpenedAgain) {
    std::filesystem::create_directory(Primary(kDay));  // the primary cannot be opened for writing
    ASSERT_TRUE(file_.Append("one\n", kDay));
    std::filesystem::remove(Primary(kDay));
    ASSERT_TRUE(file_.Append("two\n", kDay));
    EXPECT_EQ(ReadFile(Alternate(kDay)), "one\n");
    EXPECT_EQ(ReadFile(Primary(kDay)), "two\n");
}

// The constructor does not create the directory: Append returns false while it is absent and
// succeeds once it exists.
TEST_F(DailyLogFileTest, NoWritableDirectoryRefusesAndRecoversLater) {
    CDailyLogFile missing((dir_.Path() / "later").string());
    EXPECT_FALSE(missing.Append("lost\n", kDay));
    std::filesystem::create_directory(dir_.Path() / "later");
    ASSERT_TRUE(missing.Append("found\n", kDay));
    EXPECT_EQ(ReadFile(CDailyLogFile::PrimaryFileName((dir_.Path() / "later").string(), kDay)), "found\n");
}

// Files of the writer's own names older than the retention go when the file of a new date
// opens; anything else in the directory stays.
TEST_F(DailyLogFileTest, NewDateDeletesOnlyItsOwnFilesOlderThanTheRetention) {
    const CDailyLogFile::Date today{3, 1, 2025};
    const std::vector<std::string> dropped = {Primary({1, 30, 2025}), Alternate({1, 30, 2025}),
                                              Primary({12, 31, 2024})};
    const std::vector<std::string> kept = {
        Primary({1, 31, 2025}), Alternate({2, 28, 2025}), (dir_.Path() / "QPX01012020.log.gz").string(),
        (dir_.Path() / "notes.txt").string(), (dir_.Path() / "QPX13452020.log").string()};
    for (const auto& path : dropped) test::WriteFile(path, "old\n");
    for (const auto& path : kept) test::WriteFile(path, "kept\n");

    // With 29 days kept and today 1 March 2025, 31 January is 29 days back and stays, while 30
    // January is 30 days back and goes. The .gz file, notes.txt and QPX13452020.log, whose month
    // 13 is no date, are not taken as the writer's files.
    CDailyLogFile file(dir_.Path().string(), 29);
    ASSERT_TRUE(file.Append("now\n", today));
    for (const auto& path : dropped) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(ReadFile(Primary(today)), "now\n");
}

// Built without a retention, the writer leaves a file from 2000 in place. After SetRetentionDays,
// the next append removes it even though the date has not changed, and the day's file keeps both
// lines.
TEST_F(DailyLogFileTest, RetentionSetLaterAppliesAtTheNextAppendAndZeroKeepsEverything) {
    test::WriteFile(Primary({1, 1, 2000}), "ancient\n");
    ASSERT_TRUE(file_.Append("one\n", kDay));
    EXPECT_TRUE(std::filesystem::exists(Primary({1, 1, 2000})));

    file_.SetRetentionDays(90);
    ASSERT_TRUE(file_.Append("two\n", kDay));
    EXPECT_FALSE(std::filesystem::exists(Primary({1, 1, 2000})));
    EXPECT_EQ(ReadFile(Primary(kDay)), "one\ntwo\n");
}

}  // namespace
}  // namespace halvex
