#include "base/log/DailyLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace halvex {
namespace {

using test::ReadFile;
using test::ScopedTempDir;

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
    CDailyLogFile file_{dir_.Path().string()};
};

TEST(DailyLogFileNameTest, NamesCarryMonthDayYear) {
    EXPECT_EQ(CDailyLogFile::PrimaryFileName("MOVAREL_LOGS", kDay), "MOVAREL_LOGS/QPX03072025.log");
    EXPECT_EQ(CDailyLogFile::AlternateFileName("MOVAREL_LOGS", kDay), "MOVAREL_LOGS/QPX03072025_ALT.log");
}

TEST_F(DailyLogFileTest, NewDateStartsTheFileOfThatDate) {
    ASSERT_TRUE(file_.Append("late\n", kDay));
    ASSERT_TRUE(file_.Append("early\n", kNextDay));
    EXPECT_EQ(ReadFile(Primary(kDay)), "late\n");
    EXPECT_EQ(ReadFile(Primary(kNextDay)), "early\n");
}

TEST_F(DailyLogFileTest, DeletedFileIsMadeAgain) {
    ASSERT_TRUE(file_.Append("gone\n", kDay));
    std::filesystem::remove(Primary(kDay));
    ASSERT_TRUE(file_.Append("kept\n", kDay));
    EXPECT_EQ(ReadFile(Primary(kDay)), "kept\n");
}

TEST_F(DailyLogFileTest, AlternateServesUntilThePrimaryCanBeOpenedAgain) {
    std::filesystem::create_directory(Primary(kDay));  // the primary cannot be opened for writing
    ASSERT_TRUE(file_.Append("one\n", kDay));
    std::filesystem::remove(Primary(kDay));
    ASSERT_TRUE(file_.Append("two\n", kDay));
    EXPECT_EQ(ReadFile(Alternate(kDay)), "one\n");
    EXPECT_EQ(ReadFile(Primary(kDay)), "two\n");
}

TEST_F(DailyLogFileTest, NoWritableDirectoryRefusesAndRecoversLater) {
    CDailyLogFile missing((dir_.Path() / "later").string());
    EXPECT_FALSE(missing.Append("lost\n", kDay));
    std::filesystem::create_directory(dir_.Path() / "later");
    ASSERT_TRUE(missing.Append("found\n", kDay));
    EXPECT_EQ(ReadFile(CDailyLogFile::PrimaryFileName((dir_.Path() / "later").string(), kDay)), "found\n");
}

}  // namespace
}  // namespace halvex
