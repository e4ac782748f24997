#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/FailureEpisode.h"

namespace halvex::test {
namespace {

constexpr uint32_t kQuietMs = 60000;

// One event: a failure ('F') or a success ('S') after some milliseconds, and what it
// reports: whether a spell begins, and the count of a spell that ended (0: none).
struct Event {
    char kind;
    uint32_t afterMs;
    bool began;
    uint64_t ended;
};

struct EpisodeCase {
    const char* name;
    std::vector<Event> events;
};

const EpisodeCase kCases[] = {
    // Ten failures a second with single successes between them: one spell.
    {"FlickeringShortageIsOneSpell",
     {{'F', 0, true, 0},
      {'S', 100, false, 0},
      {'F', 0, false, 0},
      {'S', 100, false, 0},
      {'F', 0, false, 0},
      {'S', 59999, false, 0},
      {'S', 1, false, 3},
      {'S', 0, false, 0}}},
    {"FailureAfterAQuietMinuteBeginsTheNextSpell",
     {{'F', 0, true, 0}, {'F', 10, false, 0}, {'F', kQuietMs, true, 2}, {'S', kQuietMs, false, 1}}},
    {"SuccessesAloneReportNothing", {{'S', 0, false, 0}, {'S', kQuietMs, false, 0}}},
};

class FailureEpisodeTest : public ::testing::TestWithParam<EpisodeCase> {};

TEST_P(FailureEpisodeTest, Events) {
    CManualClock clock(0xFFFFFFFFu - 1000);  // spells across the tick's wrap
    CFailureEpisode episode(clock, kQuietMs);
    int step = 0;
    for (const Event& event : GetParam().events) {
        SCOPED_TRACE("event " + std::to_string(++step));
        clock.Advance(event.afterMs);
        if (event.kind == 'F') {
            const CFailureEpisode::Change change = episode.Fail();
            EXPECT_EQ(change.began, event.began);
            EXPECT_EQ(change.ended, event.ended);
        } else {
            EXPECT_EQ(episode.Succeed(), event.ended);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureEpisodeTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::test
