#include "core/ClientRefGenerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace halvex {
namespace {

// Local days are counted in the time zone of the process; these tests fix it to UTC.
class ClientRefGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }

    // Seconds since the epoch of a UTC day after 1 January 2000 and a time of day.
    static std::time_t At(int daysSince2000, int hour, int minute, int second) {
        return 946684800 + daysSince2000 * 86400 + hour * 3600 + minute * 60 + second;
    }
};

TEST_F(ClientRefGeneratorTest, FirstCallOfTheDayStartsFromDayAndTime) {
    CManualClock clock(0, At(7, 0, 0, 10));
    CClientRefGenerator generator(clock);
    EXPECT_EQ(generator.Next(), "0700011V000500");
    EXPECT_EQ(generator.Next(), "0700012V000500");
    clock.Advance(3600 * 1000);
    EXPECT_EQ(generator.Next(), "0700013V000500") << "the same day keeps counting";
}

TEST_F(ClientRefGeneratorTest, DayChangeRestartsTheCounter) {
    CManualClock clock(0, At(9130, 23, 59, 58));  // a day count ending in 0
    CClientRefGenerator generator(clock);
    EXPECT_EQ(generator.Next(), "0086399V000500");
    clock.Advance(7000);  // 00:00:05 of the next day
    EXPECT_EQ(generator.Next(), "0100006V000500");
}

TEST_F(ClientRefGeneratorTest, CounterAboveTheLastBecomesOne) {
    CManualClock clock(0, At(9, 23, 59, 59));
    CClientRefGenerator generator(clock);
    EXPECT_EQ(generator.Next(), "0986400V000500");
    for (int value = 986401; value <= 999999; ++value) generator.Next();
    EXPECT_EQ(generator.Next(), "0000001V000500");
}

}  // namespace
}  // namespace halvex
