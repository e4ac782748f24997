/*
 * Checks that CInFlightList ids run from 1 to kLastId and then wrap to 1, that a repeated id is
 * kept as a second entry, and that Add returns 0 without adding once the shutdown event is set.
 */
#include "core/InFlightList.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(InFlightListTest, IdsWrapAndRemovalTakesTheFirstMatch) {
    CEvent shutdown(CEvent::Reset::Manual);
    CInFlightList list(shutdown);
    for (uint32_t i = 1; i <= CInFlightList::kLastId; ++i) ASSERT_EQ(list.Add(), i);
    EXPECT_EQ(list.Add(), 1u);
    EXPECT_EQ(list.Count(), static_cast<int32_t>(CInFlightList::kLastId) + 1);
    EXPECT_TRUE(list.Remove(1));
    // Two entries share id 1 after the wrap, so two removals succeed and the third finds none.
    EXPECT_TRUE(list.Remove(1));
    EXPECT_FALSE(list.Remove(1));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(InFlightListTest, NothingStartsOnceShuttingDown) {
    CEvent shutdown(CEvent::Reset::Manual);
    CInFlightList list(shutdown);
    EXPECT_EQ(list.Add(), 1u);
    shutdown.Set();
    EXPECT_EQ(list.Add(), 0u);
    EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace halvex
