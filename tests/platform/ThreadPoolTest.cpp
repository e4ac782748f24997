#include "platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Socket.h"
#include "platform/WakeSignal.h"

namespace halvex {
namespace {

// The host worker sleeps while every authorisation slot is taken; the job that frees a slot
// must wake it then, and only a caller that found none free is woken.
TEST(ThreadPoolTest, AFullPoolWakesItsCallerWhenASlotFrees) {
    auto slotFreed = std::make_shared<CWakeSignal>();
    ASSERT_TRUE(slotFreed->IsReady());
    CThreadPool pool("pool-test", 1, slotFreed);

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

// Jobs handed over together each get a thread while slots are free: one idle thread left
// from earlier work must not make the second job wait until the first one ends (an
// authorisation can take the host's whole reply time).
TEST(ThreadPoolTest, JobsHandedOverTogetherRunAtTheSameTime) {
    for (int round = 0; round < 20; ++round) {
        CThreadPool pool("pool-test", 4);
        // One earlier job leaves one thread; the pause lets it reach its idle wait (it only
        // makes the faulty case likely: the pool must be right either way).
        auto earlierDone = std::make_shared<std::promise<void>>();
        ASSERT_TRUE(pool.Run([earlierDone] { earlierDone->set_value(); }));
        earlierDone->get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

        // Shared with the jobs: a job may still be inside set_value when the test moves on.
        auto secondStarted = std::make_shared<std::promise<void>>();
        std::shared_future<void> started = secondStarted->get_future().share();
        auto firstSawSecond = std::make_shared<std::promise<bool>>();
        std::future<bool> result = firstSawSecond->get_future();
        ASSERT_TRUE(pool.Run([started, firstSawSecond] {
            firstSawSecond->set_value(started.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        }));
        ASSERT_TRUE(pool.Run([secondStarted] { secondStarted->set_value(); }));
        ASSERT_TRUE(result.get()) << "round " << round << ": the second job waited behind the first";
    }
}

}  // namespace
}  // namespace halvex
