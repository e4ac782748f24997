/*
 * Tests the critical stop record. Recording sets the flag and writes the reason to
 * CriticalInfo.Dat in the archive string form. A repeat within three minutes of the clock start is
 * only logged, a later one rewrites the file, and a failed write still sets the flag. It also
 * checks the start check against a missing file, a readable file and an unreadable file.
 */
#include "base/CriticalStop.h"

#include <gtest/gtest.h>

#include "base/ArchiveString.h"
#include "base/log/LogWriter.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

class CriticalStopTest : public testing::Test {
protected:
    // Creates the log directory inside the scoped working directory that Logged reads.
    void SetUp() override { std::filesystem::create_directory("MOVAREL_LOGS"); }
    std::string StoredReason() {
        std::string reason;
        EXPECT_TRUE(ReadArchiveString(test::ReadFile("CriticalInfo.Dat"), reason));
        return reason;
    }
    std::string Logged() {
        CLogWriter::Instance().Flush();
        return test::ReadLogs(dir_.Path());
    }
    test::ScopedWorkingDir dir_;
    // Starts just before the tick wraps, so the three-minute window spans the wrap.
    CManualClock clock_{0xFFFFF000u};
};

TEST_F(CriticalStopTest, RepeatWithinThreeMinutesOfStartIsOnlyLogged) {
    CCriticalStop stop(clock_);
    // A and B are recorded 10 s and 20 s after the stop is built, both within three minutes, so B
    // is only logged.
    clock_.Advance(10000);
    stop.Record("A");
    EXPECT_TRUE(stop.IsCriticalStop());
    clock_.Advance(10000);
    stop.Record("B");
    EXPECT_EQ(StoredReason(), "A");
    EXPECT_NE(Logged().find("ShutDown Request->[B] !!!ShutDown Called Previously - Amiguous Trigger!!!"),
              std::string::npos);
}

TEST_F(CriticalStopTest, LaterRecordRewritesTheFile) {
    CCriticalStop stop(clock_);
    clock_.Advance(10000);
    stop.Record("A");
    // B comes 300 s after the stop is built, past the three-minute window, so it replaces A.
    clock_.Advance(290000);
    stop.Record("B\r\nsecond line");
    EXPECT_EQ(StoredReason(), "B\r\nsecond line");
    EXPECT_TRUE(stop.IsCriticalStop());
}

TEST_F(CriticalStopTest, UnwritableFileKeepsTheFlagAndLogs) {
    // A path inside a directory that does not exist makes the write fail.
    CCriticalStop stop(clock_, "no-such-dir/CriticalInfo.Dat");
    stop.Record("A");
    EXPECT_TRUE(stop.IsCriticalStop());
    EXPECT_NE(Logged().find("COULD NOT WRITE CRTICAL INFO TO THE DISK! (OpenFile)"), std::string::npos);
}

TEST_F(CriticalStopTest, StartCheckOutcomes) {
    // With no file, the start may go ahead.
    EXPECT_TRUE(CheckCriticalStop());

    test::WriteFile("CriticalInfo.Dat", WriteArchiveString("Batch close failed"));
    // A stored reason refuses the start and logs that reason.
    EXPECT_FALSE(CheckCriticalStop());
    EXPECT_NE(Logged().find("]Batch close failed\n"), std::string::npos);

    // An empty file cannot be read as an archive string, so it also refuses the start.
    test::WriteFile("CriticalInfo.Dat", "");
    EXPECT_FALSE(CheckCriticalStop());
    EXPECT_NE(Logged().find("Could not start Server - Critical Stop Information Unreadable."), std::string::npos);
}

}  // namespace
}  // namespace halvex
