#include "platform/ControlSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace halvex {
namespace {

// SIGUSR1 stands in for SIGTERM: a signal that asks for a stop. It is blocked before the
// watcher's thread exists (as main does with the control signals), so only the watcher
// takes it, and unblocked again afterwards.
class ControlSignalsTest : public testing::Test {
protected:
    void SetUp() override {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    sigset_t signals_{};
    sigset_t previous_{};
};

TEST_F(ControlSignalsTest, StopSignalIsQueuedAndSetsTheStopEventAtOnce) {
    CControlSignals watch(signals_);
    std::atomic<int> hooked{0};
    watch.OnStop([&] { ++hooked; });
    EXPECT_EQ(watch.Next(std::chrono::milliseconds(20)), 0);  // none yet: the period passes

    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    // A start's wait sees the stop without the main loop having read the signal.
    EXPECT_TRUE(watch.StopRequested().Wait(10000));
    EXPECT_EQ(watch.Next(std::chrono::milliseconds(10000)), SIGUSR1);
    EXPECT_EQ(hooked.load(), 1);
    EXPECT_EQ(watch.Next(std::chrono::milliseconds(20)), 0);  // taken once
}

}  // namespace
}  // namespace halvex
