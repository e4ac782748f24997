#include "platform/WorkerThread.h"

#include <pthread.h>

#include <system_error>

#include "platform/Socket.h"

namespace halvex {

CWorkerThread::CWorkerThread(const char* name, uint32_t longestWaitMs) : name_(name), longestWaitMs_(longestWaitMs) {}

// The derived class has stopped the thread already; this only guards against one that forgot.
CWorkerThread::~CWorkerThread() {
    if (thread_.joinable()) {
        stop_.Set();
        work_->Wake();
        thread_.join();
    }
}

CWorkerThread::Started CWorkerThread::StartThread() {
    StopThread();
    running_.ResetEvent();
    failed_.ResetEvent();
    stop_.ResetEvent();
    try {
        thread_ = std::thread([this] { Main(); });
    } catch (const std::system_error&) {
        return Started::kNoThread;
    }
    const int which = CEvent::WaitAny({&running_, &failed_, &stop_});
    if (which == 0) return Started::kRunning;
    thread_.join();
    return which == 1 ? Started::kBeginFailed : Started::kStopped;
}

void CWorkerThread::StopThread() {
    stop_.Set();
    work_->Wake();
    if (thread_.joinable()) thread_.join();
    running_.ResetEvent();
}

void CWorkerThread::Main() {
    pthread_setname_np(pthread_self(), name_);
    if (!Begin()) {
        failed_.Set();
        return;
    }
    running_.Set();
    while (!stop_.IsSet()) {
        // Drained before the turn: work that arrives while it runs ends the wait at once.
        work_->Drain();
        Turn();
        turns_.fetch_add(1, std::memory_order_relaxed);
        if (stop_.IsSet()) break;
        WaitReadable(work_->Fd(), static_cast<int>(NextWaitMs()));
    }
    End();
}

}  // namespace halvex
