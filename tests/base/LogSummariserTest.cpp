#include "base/log/LogSummariser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

constexpr const char* kConnect = "Socket Connect from %s";
constexpr const char* kSent = "[%s] sent to %s";
constexpr size_t kCeiling = 1000;

// A hand-driven minute: lines offered at chosen moments, summaries taken when asked.
class LogSummariserTest : public ::testing::Test {
protected:
    // How many of `count` lines of the cause from the address are to be written.
    int Offer(const char* cause, const std::string& address, int count, const std::string& text = "line") {
        int written = 0;
        for (int i = 0; i < count; ++i)
            if (summariser_.Admit(cause, address, text)) ++written;
        return written;
    }

    CManualClock clock_{0xFFFFFFFFu - 30000};  // the minute runs across the tick's wrap
    CLogSummariser summariser_{clock_, kCeiling};
};

TEST_F(LogSummariserTest, RepeatsFromOneAddressAreCountedIntoOneLineAfterTheMinute) {
    EXPECT_EQ(Offer(kConnect, "10.0.0.1", 12, "Socket Connect from 10.0.0.1:0007"), CLogSummariser::kLinesPerAddress);
    clock_.Advance(CLogSummariser::kWindowMs - 1);
    EXPECT_TRUE(summariser_.TakeSummaries().empty());  // the minute is not over
    clock_.Advance(1);
    EXPECT_EQ(summariser_.TakeSummaries(),
              std::vector<std::string>{"\u2026 7 more like this from 10.0.0.1 in the last minute: Socket Connect "
                                       "from 10.0.0.1:0007"});
    EXPECT_EQ(Offer(kConnect, "10.0.0.1", 1), 1);  // a new minute writes again
    clock_.Advance(CLogSummariser::kWindowMs);
    EXPECT_TRUE(summariser_.TakeSummaries().empty());  // a minute without repeats has no summary
}

TEST_F(LogSummariserTest, AddressesAndCausesAreCountedApart) {
    Offer(kConnect, "10.0.0.1", 50);
    EXPECT_EQ(Offer(kConnect, "10.0.0.2", 1), 1);  // another address is not held back by the flood
    EXPECT_EQ(Offer(kSent, "10.0.0.1", 1), 1);  // nor another cause of the same address
    const std::vector<std::string> summaries = summariser_.TakeSummaries(true);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].rfind("\u2026 45 more like this from 10.0.0.1 in the last minute", 0), 0u) << summaries[0];
}

// Beyond the cause's bytes a minute, lines of every address are counted into one summary
// of the cause, which names no address.
TEST_F(LogSummariserTest, CeilingOfACauseHoldsOverAllAddresses) {
    const std::string text(300, 'x');
    int written = 0;
    for (int a = 0; a < 100; ++a) written += Offer(kConnect, "10.0.1." + std::to_string(a), 1, text);
    EXPECT_EQ(written * text.size(), 900u);
    EXPECT_EQ(Offer(kSent, "10.0.0.1", 1), 1);  // other causes have their own ceiling
    clock_.Advance(CLogSummariser::kWindowMs);
    EXPECT_EQ(summariser_.TakeSummaries(),
              std::vector<std::string>{"\u2026 97 more like this in the last minute: " + text});
    EXPECT_EQ(Offer(kConnect, "10.0.1.50", 1, text), 1);  // the next minute has room again
}

TEST_F(LogSummariserTest, AllSummariesAreTakenAtTheEnd) {
    Offer(kConnect, "10.0.0.1", 6);
    Offer(kSent, "10.0.0.2", 8);
    EXPECT_TRUE(summariser_.TakeSummaries().empty());
    EXPECT_TRUE(summariser_.HasOpenWindows());
    EXPECT_EQ(summariser_.TakeSummaries(true).size(), 2u);
    EXPECT_FALSE(summariser_.HasOpenWindows());
}

}  // namespace
}  // namespace halvex
