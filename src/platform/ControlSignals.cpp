/*
 * Reads the blocked control signals from a signal descriptor on a thread of its own and hands them
 * to Next through a queue guarded by a mutex and a condition. For each signal other than SIGHUP,
 * the thread sets the stop event and runs the hook before it queues the signal. The thread polls
 * the descriptor together with a wake signal, which the destructor uses to end it.
 */
#include "platform/ControlSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

namespace halvex {

// thread_ is the last member declared, so the descriptor, queue and locks all exist before Watch
// starts running.
CControlSignals::CControlSignals(const sigset_t& signals)
    : fd_(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK)), thread_([this] { Watch(); }) {}

// The thread is woken and joined before the descriptor is closed, so Watch never polls or reads a
// closed descriptor.
CControlSignals::~CControlSignals() {
    quit_.Wake();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void CControlSignals::OnStop(std::function<void()> hook) {
    CMutexLock guard(hookLock_);
    onStop_ = std::move(hook);
}

int CControlSignals::Next(std::chrono::milliseconds period) {
    CMutexLock guard(lock_);
    const auto any = [this]() REQUIRES(lock_) { return !pending_.empty(); };
    if (period.count() == 0)
        arrived_.Wait(guard, any);
    else if (!arrived_.WaitFor(guard, period, any))
        return 0;
    const int signal = pending_.front();
    pending_.pop_front();
    return signal;
}

void CControlSignals::Watch() {
    pthread_setname_np(pthread_self(), "hx-signals");
    pollfd fds[2] = {{fd_, POLLIN, 0}, {quit_.Fd(), POLLIN, 0}};
    for (;;) {
        // A failed poll, as when a call is interrupted, simply polls again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        // The descriptor is non-blocking: this drains every signal queued now and stops at the
        // first short or failed read.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int signal = static_cast<int>(info.ssi_signo);
            // The stop reaches the start's waits before the main loop can take the signal.
            if (signal != SIGHUP) {
                stopRequested_.Set();
                CMutexLock guard(hookLock_);
                if (onStop_) onStop_();
            }
            {
                CMutexLock guard(lock_);
                pending_.push_back(signal);
            }
            arrived_.NotifyAll();
        }
    }
}

}  // namespace halvex
