/*
 * Checks that CDatabaseFileWatch, once watching a path, reports whether the same file is still at
 * that path. Writing to the file keeps it in place. Deleting it, renaming another file over it or
 * moving it away does not. Watching a path that has no file fails, and IsInPlace then reports
 * false.
 */
#include "batch/DatabaseFileWatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/CaseName.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

struct WatchCase {
    const char* name;
    std::function<void(const std::string& path)> change;
    bool inPlace;
};

const WatchCase kCases[] = {
    {"Untouched", [](const std::string&) {}, true},
    {"WrittenTo", [](const std::string& path) { test::WriteFile(path, "more"); }, true},
    {"Deleted", [](const std::string& path) { std::filesystem::remove(path); }, false},
    {"ReplacedByAnother",
     [](const std::string& path) {
         // The replacement is written under a side name and then renamed over the path, so the
         // path names a different file.
         test::WriteFile(path + ".new", "other");
         std::rename((path + ".new").c_str(), path.c_str());
     },
     false},
    {"MovedAway", [](const std::string& path) { std::rename(path.c_str(), (path + ".old").c_str()); }, false},
};

class DatabaseFileWatchTest : public testing::TestWithParam<WatchCase> {};

TEST_P(DatabaseFileWatchTest, TellsWhetherTheFileIsStillAtItsPath) {
    test::ScopedTempDir dir;
    const std::string path = dir.File("batch.db");
    test::WriteFile(path, "db");
    CDatabaseFileWatch watch;
    ASSERT_TRUE(watch.Watch(path));
    // The change comes after Watch, so the watch refers to the original file.
    GetParam().change(path);
    EXPECT_EQ(watch.IsInPlace(), GetParam().inPlace);
}

INSTANTIATE_TEST_SUITE_P(Changes, DatabaseFileWatchTest, testing::ValuesIn(kCases), test::CaseName());

TEST(DatabaseFileWatchStartTest, MissingFileCannotBeWatched) {
    test::ScopedTempDir dir;
    CDatabaseFileWatch watch;
    EXPECT_FALSE(watch.Watch(dir.File("none.db")));
    EXPECT_FALSE(watch.IsInPlace());
}

}  // namespace
}  // namespace halvex
