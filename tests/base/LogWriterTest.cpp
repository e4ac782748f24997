/*
 * Checks CLogWriter, which queues printf-style lines and writes them in passes into the day's file
 * of its directory. Each entry is a time stamp, the masked text and a dashed separator line.
 * Flush, Stop or destruction is what puts the queue on disk, so each test does one of them before
 * reading. TodaysFile rebuilds the expected name from the local date. The last test drives the
 * writer with a manual clock, so that repeatable lines fall into the summariser's single open
 * minute.
 */
#include "base/log/LogWriter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/Clock.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::ReadFile;
using test::ScopedTempDir;

std::string TodaysFile(const std::string& directory, bool alternate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900; on 7 March 2025 they are 2 and 125, giving {3,
    // 7, 2025}.
    const CDailyLogFile::Date today{local.tm_mon + 1, local.tm_mday, local.tm_year + 1900};
    return alternate ? CDailyLogFile::AlternateFileName(directory, today)
                     : CDailyLogFile::PrimaryFileName(directory, today);
}

// The regex requires "[hh:mm:ss]" directly before the text and "----------" after each entry. The
// second line loses "TranType=Administrative;", which shows masking is applied on the way in.
TEST(LogWriterTest, EntryIsStampMaskedTextAndSeparator) {
    ScopedTempDir dir;
    CLogWriter writer(dir.Path().string());
    ASSERT_TRUE(writer.Log("Socket Connect from %s:%04d", "10.1.1.20", 412));
    ASSERT_TRUE(writer.Log("TranType=Administrative;Merchant=%d", 1));
    ASSERT_TRUE(writer.Flush());

    const std::string text = ReadFile(TodaysFile(dir.Path().string(), false));
    const std::regex layout(
        "\\[\\d\\d:\\d\\d:\\d\\d\\]Socket Connect from 10\\.1\\.1\\.20:0412\n----------\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\]Merchant=1\n----------\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

// A second pass appends to the file the first pass wrote rather than replacing it.
TEST(LogWriterTest, LaterPassesAppendToTheSameFile) {
    ScopedTempDir dir;
    CLogWriter writer(dir.Path().string());
    writer.Log("first");
    ASSERT_TRUE(writer.Flush());
    writer.Log("second");
    ASSERT_TRUE(writer.Flush());
    const std::string text = ReadFile(TodaysFile(dir.Path().string(), false));
    EXPECT_LT(text.find("first"), text.find("second"));
}

// A rotation renames the open file; the lines after it go to a new file at the day's name.
TEST(LogWriterTest, FileMovedAwayIsFollowedByANewOne) {
    ScopedTempDir dir;
    CLogWriter writer(dir.Path().string());
    writer.Log("before the move");
    ASSERT_TRUE(writer.Flush());
    const std::string today = TodaysFile(dir.Path().string(), false);
    // After the rename the writer's next pass must open the day's name again; the asserts check
    // that no line lands in the wrong file.
    std::filesystem::rename(today, today + ".1");
    writer.Log("after the move");
    ASSERT_TRUE(writer.Flush());

    const std::string moved = ReadFile(today + ".1"), current = ReadFile(today);
    EXPECT_NE(moved.find("before the move"), std::string::npos);
    EXPECT_EQ(moved.find("after the move"), std::string::npos) << moved;
    EXPECT_NE(current.find("after the move"), std::string::npos);
    EXPECT_EQ(current.find("before the move"), std::string::npos) << current;
}

// With the primary path taken by a directory, the whole pass goes to the alternate name.
TEST(LogWriterTest, PrimaryThatCannotBeOpenedSendsThePassToTheAlternate) {
    ScopedTempDir dir;
    // A directory where the primary file should be: it cannot be opened for writing.
    std::filesystem::create_directory(TodaysFile(dir.Path().string(), false));
    CLogWriter writer(dir.Path().string());
    writer.Log("to the alternate");
    ASSERT_TRUE(writer.Flush());
    EXPECT_NE(ReadFile(TodaysFile(dir.Path().string(), true)).find("to the alternate"), std::string::npos);
}

// Unlike CDailyLogFile::Append, Log and Flush report success here even though the directory is
// absent, and the writer does not create it.
TEST(LogWriterTest, MissingDirectoryStillAcceptsLinesAndWritesNothing) {
    ScopedTempDir dir;
    const std::string missing = (dir.Path() / "absent").string();
    CLogWriter writer(missing);
    EXPECT_TRUE(writer.Log("lost"));
    EXPECT_TRUE(writer.Flush());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Stop writes all 100 queued lines before returning, and Log afterwards returns false without
// writing.
TEST(LogWriterTest, StopWritesWhatWasQueuedAndRefusesTheRest) {
    ScopedTempDir dir;
    CLogWriter writer(dir.Path().string());
    for (int i = 0; i < 100; ++i) writer.Log("queued %d", i);
    writer.Stop();
    EXPECT_FALSE(writer.Log("after the stop"));
    const std::string text = ReadFile(TodaysFile(dir.Path().string(), false));
    EXPECT_NE(text.find("queued 99\n"), std::string::npos);
    EXPECT_EQ(text.find("after the stop"), std::string::npos);
}

// Four threads log at once. The reading loop checks that no entry is torn or lost and that each
// thread's own numbering arrives in order.
TEST(LogWriterTest, BurstFromSeveralThreadsKeepsEveryLineInOrder) {
    ScopedTempDir dir;
    CLogWriter writer(dir.Path().string());
    constexpr int kThreads = 4, kLinesEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesEach; ++i) writer.Log("thread %d line %d", t, i);
        });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(writer.Flush());

    std::istringstream text(ReadFile(TodaysFile(dir.Path().string(), false)));
    std::string line;
    int next[kThreads] = {};
    int entries = 0;
    while (std::getline(text, line)) {
        int thread = -1, number = -1;
        // %*d skips the three stamp fields; a count other than 2 means an entry was split or mixed
        // with another.
        ASSERT_EQ(std::sscanf(line.c_str(), "[%*d:%*d:%*d]thread %d line %d", &thread, &number), 2) << line;
        EXPECT_EQ(number, next[thread]++);  // each thread's lines in the order it queued them
        // Every entry must be followed straight away by its separator line.
        ASSERT_TRUE(std::getline(text, line));
        EXPECT_EQ(line, "----------");
        ++entries;
    }
    // 4 × 250 gives 1000 entries in all.
    EXPECT_EQ(entries, kThreads * kLinesEach);
}

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Restarting one character after each find makes overlapping matches count too.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A flood of a client's repeatable lines is summarised; a lane's lines among them are all
// written, and the count reaches the file when the writer stops.
TEST(LogWriterTest, RepeatableLinesAreSummarisedAndOthersAllWritten) {
    ScopedTempDir dir;
    CManualClock clock;
    {
        // The manual clock never advances, so all 300 lines fall within one minute of the
        // summariser.
        CLogWriter writer(dir.Path().string(), clock);
        for (int i = 0; i < 100; ++i) {
            // Only LogRepeatable with a non-empty address is held back; the answer lines through
            // Log are written in full.
            writer.LogRepeatable("10.0.0.9", "Socket Connect from %s:%04d", "10.0.0.9", i);
            writer.Log("[answer %d] sent to %s", i, "10.0.0.7:0001");
            writer.LogRepeatable("", "[reply %d] sent to %s", i, "10.0.0.7:0001");  // no address: always written
        }
        // Flush writes what was admitted; the summary of the open minute reaches the file only
        // when the writer is destroyed at the end of this block.
        ASSERT_TRUE(writer.Flush());
    }
    const std::string text = ReadFile(TodaysFile(dir.Path().string(), false));
    // kLinesPerAddress lines are written as they come, and the summary line quotes the first of
    // them, hence the extra count. The 100 offered, less those written, give the 95 in the
    // summary.
    EXPECT_EQ(Occurrences(text, "Socket Connect from 10.0.0.9"), size_t{CLogSummariser::kLinesPerAddress} + 1) << text;
    // 100 lines come from Log and 100 from LogRepeatable with an empty address, and none of them
    // is held back.
    EXPECT_EQ(Occurrences(text, "] sent to 10.0.0.7:0001"), 200u);
    EXPECT_EQ(Occurrences(text,
                          "\u2026 95 more like this from 10.0.0.9 in the last minute: Socket Connect from "
                          "10.0.0.9:0000"),
              1u)
        << text;
}

}  // namespace
}  // namespace halvex
