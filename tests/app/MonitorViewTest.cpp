/*
 * Checks the traffic list's stamps and trimming, the two title forms, and a CMonitorView running
 * on its own thread that turns posted events into traffic lines, activity counts and titles.
 * RecordingScreen collects what the view draws and lets each test block until the expected state
 * appears, so the tests wait on the screen instead of sleeping. The manual clock decides when the
 * title facts are due.
 */
#include "app/monitor/MonitorView.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/monitor/MonitorTitle.h"
#include "app/monitor/TrafficList.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// 2023-11-14 22:13:20 UTC; the tests run the stamps through the same local zone.
constexpr std::time_t kNow = 1700000000;

// localtime_r writes into the caller's struct instead of a shared static one.
std::tm Local(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

// Meant for 0 to 99: 7 gives "07" and 23 gives "23".
std::string TwoDigits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

std::string LocalClock(std::time_t when) {
    const std::tm t = Local(when);
    return TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec);
}

TEST(TrafficListTest, LineCarriesTheLocalTimeStamp) {
    const std::tm t = Local(kNow);
    EXPECT_EQ(TrafficLine("Sending Auth Request (IP) to FDMS.", kNow),
              "[" + TwoDigits(t.tm_mon + 1) + "/" + TwoDigits(t.tm_mday) + "/" + TwoDigits(t.tm_year % 100) + " " +
                  LocalClock(kNow) + "] Sending Auth Request (IP) to FDMS.");
}

struct TrimCase {
    const char* name;
    int added;
    size_t listed;
};

// Fifty lines fit, and the 51st trims the list to the 25 newest. Sixty lines give 25 + 9 = 34, 76
// give 34 + 16 = 50, and the 77th trims to 25 again.
const TrimCase kTrimCases[] = {
    {"FiftyStayAll", 50, 50},          {"FiftyFirstTrimsTo25", 51, 25},
    {"SixtyLeave34", 60, 34},  // trimmed at the 51st, then nine more
    {"SeventySixFillUpAgain", 76, 50}, {"SeventySevenTrimsAgain", 77, 25},
};

class TrafficTrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrafficTrimTest, KeepsTheNewestFirst) {
    CTrafficList list;
    for (int i = 1; i <= GetParam().added; ++i) list.AddTrafficLine("line " + std::to_string(i), kNow);
    ASSERT_EQ(list.Lines().size(), GetParam().listed);
    for (size_t row = 0; row < list.Lines().size(); ++row) {
        const std::string expected = "line " + std::to_string(GetParam().added - static_cast<int>(row));
        EXPECT_EQ(list.Lines()[row], TrafficLine(expected, kNow)) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TrafficTrimTest, testing::ValuesIn(kTrimCases), CaseName());

// 60 lines in a row: the 51st trimmed the list to its 25 newest, nine more followed; the
// list never held more than 50 and ends at the oldest line kept by the trim.
TEST(TrafficListTest, SixtyInARowNeverShowMoreThanFifty) {
    CTrafficList list;
    size_t most = 0;
    for (int i = 1; i <= 60; ++i) {
        list.AddTrafficLine("line " + std::to_string(i), kNow);
        most = std::max(most, list.Lines().size());
    }
    EXPECT_EQ(most, CTrafficList::kMostLines);
    EXPECT_EQ(list.Lines().back(), TrafficLine("line 27", kNow));
}

TEST(MonitorTitleTest, OfflineAndRunningForms) {
    EXPECT_EQ(OfflineTitle("ACME"), "Halvex 5.21 ACME OFFLINE       OFFLINE");
    EXPECT_EQ(RunningTitle("ACME", 3, 12, kNow),
              "  Halvex 5.21 ACME  #Requests-> 3    #Sockets-> 12     " + LocalClock(kNow));
}

// Draws into memory and lets the test wait for what it expects to see.
class RecordingScreen : public IMonitorScreen {
public:
    void ShowTrafficLine(const std::string& line) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(line);
        // Every change notifies, so WaitFor checks its predicate again after each line and draw.
        changed_.notify_all();
    }
    void Draw(const MonitorSnapshot& snapshot) override {
        std::lock_guard<std::mutex> guard(lock_);
        last_ = snapshot;
        ++draws_;
        changed_.notify_all();
    }
    // Waits (bounded, for a stuck view only) until `ready` holds.
    template <class Ready>
    bool WaitFor(Ready ready) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate sees the lines, the last snapshot and the draw count under the lock. After
        // 10 s it returns false, so the ASSERT fails instead of hanging.
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return ready(lines_, last_, draws_); });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    MonitorSnapshot last_;
    int draws_ = 0;
};

class MonitorViewTest : public testing::Test {
protected:
    // The view's thread reads the facts through the callback while the test changes them, hence
    // factsLock_.
    TitleFacts Facts() {
        std::lock_guard<std::mutex> guard(factsLock_);
        return facts_;
    }
    void SetFacts(const TitleFacts& facts) {
        std::lock_guard<std::mutex> guard(factsLock_);
        facts_ = facts;
    }

    // Starts at tick 1000 with wall time kNow. Advance lets the tests reach the title refresh
    // without real waiting.
    CManualClock clock_{1000, kNow};
    CMonitorEvents events_;
    CMonitorModel model_;
    CServerMetrics metrics_;
    std::mutex factsLock_;
    TitleFacts facts_;
    RecordingScreen screen_;
    CMonitorView view_{events_, model_, metrics_, clock_, [this] { return Facts(); }};
};

TEST_F(MonitorViewTest, ActivitiesBecomeTrafficLinesAndCounts) {
    view_.SetScreen(&screen_);
    ASSERT_TRUE(view_.Start());
    events_.PostActivityStart(9);  // an unknown kind reads as an authorisation over IP
    events_.PostActivityEnd(kActivityAuthorization);
    events_.PostActivityStart(kActivityDialAuthorization);
    // The three events give three lines. The list holds the newest first, so the last one posted
    // is traffic[0].
    ASSERT_TRUE(screen_.WaitFor([](const auto& lines, const MonitorSnapshot& last, int) {
        return lines.size() == 3 && last.traffic.size() == 3;
    }));
    view_.Stop();

    const std::vector<std::string> traffic = model_.Snapshot().traffic;
    EXPECT_EQ(traffic[2], TrafficLine("Sending Auth Request (IP) to FDMS.", kNow));
    EXPECT_EQ(traffic[1], TrafficLine("Auth Response Received (IP) from FDMS.", kNow));
    EXPECT_EQ(traffic[0], TrafficLine("Sending Auth Request (Dial) to FDMS.", kNow));
    // The start of kind 9 is counted under kActivityAuthorization, as its text reads.
    EXPECT_EQ(metrics_.Activities(false, kActivityAuthorization), 1u);
    EXPECT_EQ(metrics_.Activities(true, kActivityAuthorization), 1u);
    EXPECT_EQ(metrics_.Activities(false, kActivityDialAuthorization), 1u);
    EXPECT_EQ(metrics_.Activities(true, kActivityDialAuthorization), 0u);
}

// A detail follows the activity's own text; a note is listed and counts as no activity.
TEST_F(MonitorViewTest, DetailsFollowTheTextAndNotesCountAsNoExchange) {
    view_.SetScreen(&screen_);
    ASSERT_TRUE(view_.Start());
    events_.PostActivityEnd(kActivityDialAuthorization, "lane L1  Sale  10.00  approved");
    events_.PostNote("No Auth Response (IP) from FDMS.  lane L1  Sale  1.00  error 4003 BUSY");
    ASSERT_TRUE(
        screen_.WaitFor([](const auto&, const MonitorSnapshot& last, int) { return last.traffic.size() == 2; }));
    view_.Stop();

    const std::vector<std::string> traffic = model_.Snapshot().traffic;
    EXPECT_EQ(traffic[1],
              TrafficLine("Auth Response Received (Dial) from FDMS.  lane L1  Sale  10.00  approved", kNow));
    EXPECT_EQ(traffic[0], TrafficLine("No Auth Response (IP) from FDMS.  lane L1  Sale  1.00  error 4003 BUSY", kNow));
    // The dial end is counted, and the note adds to neither kind's counts.
    EXPECT_EQ(metrics_.Activities(true, kActivityDialAuthorization), 1u);
    for (const bool isEnd : {false, true}) EXPECT_EQ(metrics_.Activities(isEnd, kActivityAuthorization), 0u);
}

TEST_F(MonitorViewTest, TitleFollowsTheFactsEveryHalfSecond) {
    SetFacts({false, 0, 0, 0, false, false, {}, "ACME"});
    view_.SetScreen(&screen_);
    ASSERT_TRUE(view_.Start());
    EXPECT_EQ(model_.Snapshot().title, OfflineTitle("ACME"));

    SetFacts({true, 2, 5, 0, false, false, {}, "ACME"});
    view_.Redraw();  // a redraw alone does not refresh the facts before their time
    ASSERT_TRUE(screen_.WaitFor([](const auto&, const MonitorSnapshot&, int draws) { return draws >= 1; }));
    // The title is still offline because the refresh time has not yet passed.
    EXPECT_EQ(model_.Snapshot().title, OfflineTitle("ACME"));

    clock_.Advance(CMonitorView::kTitleRefreshMs);
    view_.Redraw();
    ASSERT_TRUE(screen_.WaitFor([](const auto&, const MonitorSnapshot& last, int) { return last.facts.online; }));
    EXPECT_EQ(model_.Snapshot().title, RunningTitle("ACME", 2, 5, clock_.WallTime()));
}

TEST_F(MonitorViewTest, StopsWithoutAScreenAndTwice) {
    ASSERT_TRUE(view_.Start());
    events_.PostActivityStart(kActivityDiscovery);
    view_.Stop();
    view_.Stop();
    // The activity may or may not be handled before Stop, so zero or one line is accepted. The
    // second Stop must also return.
    EXPECT_LE(model_.Snapshot().traffic.size(), 1u);
}

}  // namespace
}  // namespace halvex::test
