#include "host/HostThreadPool.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/Socket.h"
#include "platform/WakeSignal.h"

namespace halvex {
namespace {

// The host worker sleeps while every authorisation slot is taken; the job that frees a slot
// must wake it then, and only a caller that found none free is woken.
TEST(HostThreadPoolTest, AFullPoolWakesItsCallerWhenASlotFrees) {
    auto slotFreed = std::make_shared<CWakeSignal>();
    ASSERT_TRUE(slotFreed->IsReady());
    CHostThreadPool pool("pool-test", 1, slotFreed);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(pool.HasFreeSlot());
    ASSERT_TRUE(pool.Run([released] { released.wait(); }));
    EXPECT_FALSE(pool.Run([] {})) << "the one slot is taken";
    EXPECT_FALSE(pool.HasFreeSlot());
    EXPECT_EQ(WaitReadable(slotFreed->Fd(), 0), 0) << "nothing has freed yet";

    release.set_value();
    EXPECT_EQ(WaitReadable(slotFreed->Fd(), 10000), 1) << "the end of the job wakes the caller";
    slotFreed->Drain();
    EXPECT_TRUE(pool.HasFreeSlot());

    ASSERT_TRUE(pool.Run([] {}));
    pool.Stop();  // joins: the job has ended
    EXPECT_EQ(WaitReadable(slotFreed->Fd(), 0), 0) << "nobody was waiting for that slot";
}

}  // namespace
}  // namespace halvex
