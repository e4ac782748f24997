// The status page's view of the open batch: read at most once a second, and not at all
// while the interfaces are stopped.

#include "app/BatchFacts.h"

#include <gtest/gtest.h>

#include "batch/BatchNumber.h"
#include "batch/TerminalDbFixture.h"
#include "platform/Clock.h"

namespace halvex::test {
namespace {

class BatchFactsTest : public TerminalDbTest {
protected:
    CManualClock clock_{5000};
    CBatchFacts facts_{clock_};
};

TEST_F(BatchFactsTest, ReadsTheDatabaseAtMostOnceASecond) {
    CBatchNumber::Set(42);
    const OpenBatchFacts first = facts_.Read(true);
    ASSERT_TRUE(first.known);
    EXPECT_EQ(first.number, "042");
    EXPECT_EQ(first.itemCount, "0");
    EXPECT_EQ(first.netTotal, "0.00");

    AddItem("4111");
    EXPECT_EQ(facts_.Read(true).itemCount, "0") << "the second look within the second is the first one's";
    clock_.Advance(CBatchFacts::kFreshMs);
    const OpenBatchFacts later = facts_.Read(true);
    EXPECT_EQ(later.itemCount, "1");
    EXPECT_EQ(later.netTotal, "10.00");

    EXPECT_FALSE(facts_.Read(false).known) << "a stop shows at once";
    EXPECT_TRUE(facts_.Read(true).known) << "and so does the next start";
    CBatchNumber::Set(1);
}

}  // namespace
}  // namespace halvex::test
