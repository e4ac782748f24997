/*
 * Runs each case's looks in order through one CLoopWatch with a 1000 ms stall limit, and checks
 * after each look whether it judges the loop to be moving.
 */
#include "app/LoopWatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/CaseName.h"

namespace halvex::test {
namespace {

constexpr uint32_t kStallMs = 1000;

// One look at the loop: what it reports, when, and what the watch must conclude.
struct Look {
    bool running;
    uint64_t turns;
    uint32_t now;
    bool moves;
};

struct LoopCase {
    const char* name;
    uint32_t createdAt;
    std::vector<Look> looks;
};

class LoopWatchTest : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopWatchTest, ConcludesFromTurnsAndTime) {
    CLoopWatch watch(kStallMs, GetParam().createdAt);
    for (size_t i = 0; i < GetParam().looks.size(); ++i) {
        const Look& look = GetParam().looks[i];
        EXPECT_EQ(watch.Moves(look.running, look.turns, look.now), look.moves) << "look " << i;
    }
}

// In the still loop, turns stay 5 from the look at 100: 1099 is 999 ms later and moves, while 1100
// reaches 1000 and stalls. In the wrap case, 0x2E7 is 0x100 + 0x2E7 = 999 ms after 0xFFFFFF00, and
// 0x2E8 makes 1000. The restart stalls at 6000, 1000 ms after the stopped look at 5000.
const LoopCase kCases[] = {
    {"TurningLoopMovesHoweverLongItRuns", 0, {{true, 1, 900, true}, {true, 2, 1800, true}, {true, 3, 2700, true}}},
    {"StillLoopMovesUntilTheStallLimit", 0, {{true, 5, 100, true}, {true, 5, 1099, true}, {true, 5, 1100, false}}},
    {"HungLoopRecoversWhenItTurnsAgain", 0, {{true, 5, 0, true}, {true, 5, 5000, false}, {true, 6, 5001, true}}},
    {"StoppedLoopNeverHangs", 0, {{false, 0, 0, true}, {false, 0, 60000, true}}},
    {"RestartedLoopCountsFromItsLastLookWhileStopped",
     0,
     {{true, 9, 0, true},
      {false, 9, 5000, true},
      {true, 9, 5500, true},
      {true, 9, 5999, true},
      {true, 9, 6000, false}}},
    {"StallLimitHoldsAcrossTheTickCountWrap",
     0xFFFFFF00u,
     {{true, 0, 0xFFFFFF00u, true}, {true, 0, 0x000002E7u, true}, {true, 0, 0x000002E8u, false}}},
};

INSTANTIATE_TEST_SUITE_P(Looks, LoopWatchTest, testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace halvex::test
