/*
 * Reads the terminal one byte at a time on its own thread and turns the bytes into the quit and
 * help actions. Run polls the terminal and a wake eventfd, then blocks in WaitUntilResumed while a
 * dialog holds the terminal, and reads a byte only if one is still waiting after that. Take keeps
 * a partial F10 sequence in sequence_. Stop sets stopping_, wakes both the condition and the poll,
 * and joins the thread.
 */
#include "app/monitor/MonitorKeys.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace halvex {

CMonitorKeys::CMonitorKeys(int fd, std::string f10Sequence, Action quit, Action toggleHelp)
    : fd_(fd), f10_(std::move(f10Sequence)), quit_(std::move(quit)), toggleHelp_(std::move(toggleHelp)) {}

CMonitorKeys::~CMonitorKeys() { Stop(); }

bool CMonitorKeys::Start() {
    if (thread_.joinable()) return true;
    // Non-blocking, so the write in Stop cannot block; if the eventfd cannot be made, Start
    // returns false and no thread runs.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    stopping_ = false;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "hx-keys");
        Run();
    });
    return true;
}

void CMonitorKeys::Stop() {
    if (!thread_.joinable()) return;
    {
        CMutexLock guard(lock_);
        stopping_ = true;
    }
    resumed_.NotifyAll();
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    wake_ = -1;
}

void CMonitorKeys::Pause() {
    CMutexLock guard(lock_);
    paused_ = true;
}

void CMonitorKeys::Resume() {
    {
        CMutexLock guard(lock_);
        paused_ = false;
    }
    resumed_.NotifyAll();
}

bool CMonitorKeys::WaitUntilResumed() {
    CMutexLock guard(lock_);
    resumed_.Wait(guard, [this]() REQUIRES(lock_) { return !paused_ || stopping_; });
    return !stopping_;
}

void CMonitorKeys::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        if (stopping_ || !WaitUntilResumed()) return;
        if ((fds[0].revents & POLLIN) == 0) {
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;  // the terminal went away
            continue;
        }
        // A dialog that was up meanwhile may have taken the key: look again without waiting.
        pollfd again{fd_, POLLIN, 0};
        if (::poll(&again, 1, 0) != 1) continue;
        unsigned char byte = 0;
        if (::read(fd_, &byte, 1) != 1) return;
        Take(byte);
    }
}

void CMonitorKeys::Take(unsigned char byte) {
    sequence_ += static_cast<char>(byte);
    // A byte that still matches the front of the F10 sequence is kept; only the complete sequence
    // quits.
    if (!f10_.empty() && f10_.starts_with(sequence_)) {
        if (sequence_ != f10_) return;
        sequence_.clear();
        quit_();
        return;
    }
    const bool alone = sequence_.size() == 1;
    sequence_.clear();
    // Example: if F10 begins with ESC, the bytes ESC then q form a two-byte sequence_ that matches
    // nothing; it is dropped and q is taken again alone, so it quits. The recursion goes one level
    // deep, because sequence_ is empty by then.
    if (!alone) return Take(byte);  // a sequence of another key ended here: this byte is a key of its own
    switch (byte) {
        case 'q':
        case 'Q': quit_(); break;
        case '?': toggleHelp_(); break;
        default: break;
    }
}

}  // namespace halvex
