#pragma once

namespace halvex {

// A wake-up that a thread can wait on together with sockets: an eventfd that Wake makes
// readable until Drain. Thread-safe; owned by the waiting side, shared (by shared_ptr)
// with whoever wakes it, so a late Wake never meets a closed descriptor. When no
// descriptor could be had (the process is out of them) the signal is not usable: IsReady
// says so, and Wake and Drain do nothing.
class CWakeSignal {
public:
    CWakeSignal();
    ~CWakeSignal();
    CWakeSignal(const CWakeSignal&) = delete;
    CWakeSignal& operator=(const CWakeSignal&) = delete;

    bool IsReady() const { return fd_ >= 0; }
    // The descriptor to poll; -1 when not ready (poll then ignores it).
    int Fd() const { return fd_; }
    // The errno of the failed creation; 0 when ready.
    int Error() const { return error_; }
    void Wake();
    void Drain();

private:
    int fd_;
    int error_ = 0;
};

}  // namespace halvex
