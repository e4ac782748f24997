// The terminal monitor's own keys: q and F10 quit, ? toggles the help; the bytes of other
// keys' sequences do nothing, and a dialog that has the terminal takes its keys itself.

#include "app/monitor/MonitorKeys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/CaseName.h"

namespace halvex::test {
namespace {

constexpr const char* kF10 = "\x1b[21~";

struct KeyCase {
    const char* name;
    const char* bytes;
    int quits;
    int helps;
};

const KeyCase kKeyCases[] = {
    {"SmallQ", "q", 1, 0},
    {"CapitalQ", "Q", 1, 0},
    {"F10", kF10, 1, 0},
    {"QuestionMarkTwiceShowsAndHides", "??", 0, 2},
    {"OtherKeysDoNothing", "xyn \r", 0, 0},
    {"OtherFunctionKeyDoesNothing", "\x1b[15~\x1b[20~", 0, 0},  // F5, F9: F10's prefix, then not
    {"KeyAfterABrokenSequenceCounts", "\x1b[2q", 1, 0},
    {"F10AfterAnotherSequence", "\x1b[15~\x1b[21~", 1, 0},
};

class MonitorKeysTest : public testing::TestWithParam<KeyCase> {};

TEST_P(MonitorKeysTest, QuitsAndShowsHelpOnlyForTheirKeys) {
    int quits = 0, helps = 0;
    CMonitorKeys keys(
        -1, kF10, [&] { ++quits; }, [&] { ++helps; });
    for (const char* c = GetParam().bytes; *c != '\0'; ++c) keys.Take(static_cast<unsigned char>(*c));
    EXPECT_EQ(quits, GetParam().quits);
    EXPECT_EQ(helps, GetParam().helps);
}

INSTANTIATE_TEST_SUITE_P(Keys, MonitorKeysTest, testing::ValuesIn(kKeyCases), CaseName());

// Through a pipe: a key typed while a dialog has the terminal is left for the dialog; once
// it is answered the monitor's keys work again.
TEST(MonitorKeysThreadTest, LeavesTheKeysToADialog) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::atomic<int> quits{0};
    CMonitorKeys keys(
        pipeFds[0], kF10, [&] { ++quits; }, [] {});
    ASSERT_TRUE(keys.Start());
    keys.Pause();
    ASSERT_EQ(::write(pipeFds[1], "q", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char taken = 0;
    ASSERT_EQ(::read(pipeFds[0], &taken, 1), 1) << "the dialog reads the key";
    EXPECT_EQ(taken, 'q');
    keys.Resume();
    EXPECT_EQ(quits.load(), 0);
    ASSERT_EQ(::write(pipeFds[1], "q", 1), 1);
    for (int look = 0; look < 500 && quits.load() == 0; ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(quits.load(), 1);
    keys.Stop();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace halvex::test
