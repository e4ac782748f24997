#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

namespace halvex {

// Tells the full-screen monitor that the terminal changed its size: a thread of its own
// ("hx-winch") waits in sigwait for SIGWINCH and calls back. The signal is blocked in every
// thread (main blocks it with the control signals before any thread starts, and Start
// blocks it around the thread's creation), so no handler runs and none is lost between
// waits. The callback runs on that thread. Start and Stop on one thread; owned by the
// terminal monitor.
class CResizeWatch {
public:
    ~CResizeWatch();

    void Start(std::function<void()> resized);
    void Stop();

private:
    std::function<void()> resized_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace halvex
