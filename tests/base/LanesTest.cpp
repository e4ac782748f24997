/*
 * Checks how the '$'-joined lane parameter is split and checked, how the lanes file stores one id
 * and description per line split at the first FS byte, and how ListLanes joins the two.
 */
#include <gtest/gtest.h>

#include "base/config/LaneIds.h"
#include "base/config/LanesFile.h"
#include "base/log/LogWriter.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using Lanes = std::vector<std::string>;

TEST(LaneIdsTest, SplitRules) {
    // A trailing '$' ends the last id without adding an empty one, while "$$" and a lone "$" do
    // give empty ids, and an empty string gives none. Ids are well formed only at 1 to 8
    // characters.
    EXPECT_EQ(SplitLaneIds("01$02$"), (Lanes{"01", "02"}));
    EXPECT_EQ(SplitLaneIds("01$$02"), (Lanes{"01", "", "02"}));
    EXPECT_EQ(SplitLaneIds("7"), (Lanes{"7"}));
    EXPECT_EQ(SplitLaneIds("$"), (Lanes{""}));
    EXPECT_EQ(SplitLaneIds(""), Lanes{});
    EXPECT_TRUE(AreLaneIdsWellFormed({"01", "12345678"}));
    EXPECT_FALSE(AreLaneIdsWellFormed({"01", ""}));
    EXPECT_FALSE(AreLaneIdsWellFormed({"123456789"}));
}

TEST(LanesFileTest, ReadsWhatItWroteAndSkipsLinesWithoutSeparator) {
    test::ScopedTempDir dir;
    CLanesFile file(dir.File("LanesInfo.dat"));
    EXPECT_TRUE(file.Read().empty());  // missing file: no descriptions
    ASSERT_TRUE(file.Write({{"01", "Front"},
                            {"02",
                             "Drive\x1C"
                             "thru"}}));
    // Appending a line without the separator checks that Read skips that line rather than failing
    // on it.
    test::WriteFile(dir.File("LanesInfo.dat"), test::ReadFile(dir.File("LanesInfo.dat")) + "no separator here\n");
    const auto read = file.Read();
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at("01"), "Front");
    EXPECT_EQ(read.at("02"),
              "Drive\x1C"
              "thru");  // everything after the first FS
}

TEST(LanesFileTest, ListingFollowsTheParameter) {
    test::ScopedTempDir dir;
    CLanesFile file(dir.File("LanesInfo.dat"));
    ASSERT_TRUE(file.Write({{"02", "Back"}, {"09", "Gone"}}));

    // The listing follows the parameter's order and ids: 01 has no stored description and gets an
    // empty one, and 09, stored but not in the parameter, is left out.
    const LaneListing listing = ListLanes("01$02$", file);
    EXPECT_EQ(listing.message, "");
    const std::vector<std::pair<std::string, std::string>> expected{{"01", ""}, {"02", "Back"}};
    EXPECT_EQ(listing.lanes, expected);

    EXPECT_EQ(ListLanes("", file).message, "No LaneId(s) stored.");
    EXPECT_EQ(ListLanes("01$$02", file).message,
              "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.");
}

// The working directory is a temporary one holding MOVAREL_LOGS, where the shared log writer puts
// its files; Flush is needed before reading them.
TEST(LanesFileTest, UnwritableFileIsLoggedAndReported) {
    test::ScopedWorkingDir dir;
    std::filesystem::create_directory("MOVAREL_LOGS");
    CLanesFile file("missing-dir/LanesInfo.dat");
    EXPECT_FALSE(file.Write({{"01", "x"}}));
    CLogWriter::Instance().Flush();
    EXPECT_NE(test::ReadLogs(dir.Path()).find("Exception Writing Lanes File 2\n"), std::string::npos);
}

}  // namespace
}  // namespace halvex
