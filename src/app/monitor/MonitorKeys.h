#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/Mutex.h"

namespace halvex {

// The terminal monitor's keys while no dialog is up: q or F10 quits, ? shows or hides the
// key help. F10 arrives as the terminal's byte sequence for it (given at construction), one
// byte at a time. A dialog reads its own answer: Pause hands the terminal to it until Resume.
// Owns its reading thread ("hx-keys"); Start and Stop on the main thread, Pause and Resume
// from the asking thread; the actions run on the reading thread.
class CMonitorKeys {
public:
    using Action = std::function<void()>;

    CMonitorKeys(int fd, std::string f10Sequence, Action quit, Action toggleHelp);
    ~CMonitorKeys();
    CMonitorKeys(const CMonitorKeys&) = delete;
    CMonitorKeys& operator=(const CMonitorKeys&) = delete;

    bool Start();
    void Stop();
    void Pause();
    void Resume();

    // One byte read from the terminal.
    void Take(unsigned char byte);

private:
    void Run();
    // Waits while a dialog has the terminal; false once stopping.
    bool WaitUntilResumed();

    const int fd_;
    const std::string f10_;
    const Action quit_;
    const Action toggleHelp_;
    std::string sequence_;  // the bytes of a key sequence so far (reading thread)
    int wake_ = -1;  // an eventfd that ends the reading thread's wait
    CMutex lock_;  // guards paused_
    CCondition resumed_;
    bool paused_ GUARDED_BY(lock_) = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace halvex
