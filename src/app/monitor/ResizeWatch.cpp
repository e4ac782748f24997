#include "app/monitor/ResizeWatch.h"

#include <signal.h>

namespace halvex {

namespace {

sigset_t ResizeSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGWINCH);
    return signals;
}

}  // namespace

CResizeWatch::~CResizeWatch() { Stop(); }

void CResizeWatch::Start(std::function<void()> resized) {
    if (thread_.joinable()) return;
    resized_ = std::move(resized);
    stopping_ = false;
    const sigset_t signals = ResizeSignal();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &signals, &before);  // the new thread is born with it blocked
    thread_ = std::thread([this, signals] {
        pthread_setname_np(pthread_self(), "hx-winch");
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (stopping_) return;
            resized_();
        }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The signal sent to the thread itself stays pending on it until its sigwait takes it,
// so the stop cannot be missed however the two meet.
void CResizeWatch::Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGWINCH);
    thread_.join();
}

}  // namespace halvex
