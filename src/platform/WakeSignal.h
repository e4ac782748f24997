#pragma once

namespace halvex {

// A wake-up that a thread can wait on together with sockets: an eventfd that Wake makes
// readable until Drain. Thread-safe; owned by the waiting side, shared (by shared_ptr)
// with whoever wakes it, so a late Wake never meets a closed descriptor.
class CWakeSignal {
public:
    CWakeSignal();
    ~CWakeSignal();
    CWakeSignal(const CWakeSignal&) = delete;
    CWakeSignal& operator=(const CWakeSignal&) = delete;

    int Fd() const { return fd_; }
    void Wake();
    void Drain();

private:
    int fd_;
};

}  // namespace halvex
