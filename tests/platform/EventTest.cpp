/*
 * Checks CEvent. Manual events stay set until ResetEvent, auto events are cleared by the wait they
 * release, and WaitAny returns the index of the first set event in list order. ReadableFd is
 * readable exactly while the event is set. TickElapsed is checked across the 32-bit wrap, and
 * CInstanceLock is checked to allow one holder per name.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "platform/InstanceLock.h"
#include "platform/Tick.h"

namespace halvex {
namespace {

TEST(EventTest, ManualResetStaysSetUntilReset) {
    CEvent event(CEvent::Reset::Manual);
    // A timeout of 0 polls without blocking.
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.ResetEvent();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetReleasesOneWait) {
    // The second argument starts the event in the set state.
    CEvent event(CEvent::Reset::Auto, true);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
    CEvent event(CEvent::Reset::Auto);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(CEvent::kInfinite));
    setter.join();
}

TEST(EventTest, WaitAnyReturnsTheSetEventAndConsumesOnlyIt) {
    CEvent data(CEvent::Reset::Auto), stop(CEvent::Reset::Manual);
    // WaitAny returns -1 when nothing is set within the timeout.
    EXPECT_EQ(CEvent::WaitAny({&data, &stop}, 0), -1);

    stop.Set();
    EXPECT_EQ(CEvent::WaitAny({&data, &stop}, 0), 1);
    EXPECT_TRUE(stop.IsSet());  // manual reset survives the wait

    data.Set();
    // Both events are set now; the earlier entry in the list is returned, and only that event is
    // consumed.
    EXPECT_EQ(CEvent::WaitAny({&data, &stop}, 0), 0);  // list order wins
    EXPECT_FALSE(data.IsSet());
}

TEST(EventTest, WaitAnyWakesOnALaterSet) {
    CEvent first(CEvent::Reset::Auto), second(CEvent::Reset::Auto);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second.Set();
    });
    EXPECT_EQ(CEvent::WaitAny({&first, &second}, 5000), 1);
    setter.join();
}

// Reports whether the fd is readable now, by polling with a zero timeout.
bool FdReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST(EventTest, ReadableFdFollowsTheManualEvent) {
    CEvent event(CEvent::Reset::Manual, true);
    const int fd = event.ReadableFd();
    EXPECT_TRUE(FdReadable(fd));
    event.ResetEvent();
    EXPECT_FALSE(FdReadable(fd));
    event.Set();
    // Two Sets leave the fd readable, and the single ResetEvent below still clears it.
    event.Set();
    EXPECT_TRUE(FdReadable(fd));
    event.ResetEvent();
    EXPECT_FALSE(FdReadable(fd));
}

TEST(EventTest, ReadableFdClearsWithTheAutoEventsWait) {
    CEvent event(CEvent::Reset::Auto);
    const int fd = event.ReadableFd();
    event.Set();
    EXPECT_TRUE(FdReadable(fd));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(FdReadable(fd));
}

TEST(TickTest, ElapsedIsCorrectAcrossTheWrap) {
    EXPECT_EQ(TickElapsed(100, 350), 250u);
    // Unsigned subtraction wraps: 0x100 up to the wrap plus 0x100 after it gives 0x200.
    EXPECT_EQ(TickElapsed(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(TickElapsed(0xFFFFFFFFu, 0u), 1u);
}

TEST(InstanceLockTest, OneHolderPerName) {
    const std::string name = "halvex-test-lock-" + std::to_string(::getpid());
    CInstanceLock first(name), second(name);
    EXPECT_FALSE(CInstanceLock::IsTakenByOther(name));
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(CInstanceLock::IsTakenByOther(name));
    // A second object with the same name fails while the first holds the lock, and succeeds after
    // Release.
    EXPECT_FALSE(second.Acquire());
    first.Release();
    EXPECT_TRUE(second.Acquire());
}

}  // namespace
}  // namespace halvex
