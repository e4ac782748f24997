/*
 * Backs CWakeSignal with a non-blocking eventfd counter: Wake adds one, Drain clears it.
 */
#include "platform/WakeSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace halvex {

CWakeSignal::CWakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) error_ = errno;
}

CWakeSignal::~CWakeSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void CWakeSignal::Wake() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // A failed write is ignored.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void CWakeSignal::Drain() {
    if (fd_ < 0) return;
    uint64_t count = 0;
    // One read resets the counter to zero however many Wakes came before; EAGAIN when none are
    // pending is ignored.
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

}  // namespace halvex
