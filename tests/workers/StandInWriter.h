#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TransactionQueue.h"

namespace halvex::test {

// Plays the database thread's part in the host worker's exchanges, on its own thread: keeps
// each intent asked for (18 becomes 19 with a row id of its own) and records each outcome
// that still holds a row, keeping "TranCode reason" for every one in doubt (an authorisation
// the database thread would reverse). Starts with the object, stops with it.
class StandInWriter {
public:
    explicit StandInWriter(CTransactionQueue& queue) : queue_(queue), thread_([this] { Run(); }) {}
    ~StandInWriter() {
        stop_ = true;
        thread_.join();
    }
    StandInWriter(const StandInWriter&) = delete;
    StandInWriter& operator=(const StandInWriter&) = delete;

    std::vector<std::string> Reasons() {
        std::lock_guard<std::mutex> guard(lock_);
        return reasons_;
    }

private:
    static bool HoldsRow(const CTransaction& t) {
        switch (t.status) {
            case kStatusIntentRequested: return true;
            case kStatusApproved:
            case kStatusDeclined:
            case kStatusHostError:
            case kStatusFailed: return t.storeRowId != 0;
            default: return false;
        }
    }

    void Run() {
        std::vector<CTransaction> entries;
        uint64_t seen = queue_.ChangeCount();
        while (!stop_) {
            queue_.CopyIf(HoldsRow, entries);
            for (CTransaction& t : entries) {
                if (t.status == kStatusIntentRequested) {
                    t.storeRowId = ++lastRowId_;
                    t.status = kStatusIntentKept;
                } else {
                    if (!t.doubtReason.empty()) {
                        std::lock_guard<std::mutex> guard(lock_);
                        reasons_.push_back(std::to_string(t.tranCodeId) + " " + t.doubtReason);
                    }
                    t.storeRowId = 0;
                }
                queue_.Update(t.queueId, t);
            }
            seen = queue_.WaitForChange(seen, 20);
        }
    }

    CTransactionQueue& queue_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> reasons_;
    int64_t lastRowId_ = 0;
    std::thread thread_;
};

}  // namespace halvex::test
