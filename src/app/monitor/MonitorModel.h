#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/monitor/TrafficList.h"
#include "batch/SettlementJournal.h"
#include "platform/Mutex.h"

namespace halvex {

// What the title shows, gathered every 500 ms.
struct TitleFacts {
    bool online = false;  // the interfaces run (the listener accepts)
    int queued = 0;
    int connections = 0;
    int itemsInBatch = 0;  // every item of the open batch, held and voided ones included
    bool criticalStop = false;
    bool settlementInDoubt = false;
    SettlementEntry settlement;  // the upload in doubt, when settlementInDoubt
    std::string partnerName;
    int pendingReversals = 0;  // kept reversals the host has not answered yet
    int64_t oldestReversalAgeSeconds = 0;  // how long the oldest of them has waited
    int settleableItems = 0;  // what a batch close uploads: neither held nor voided
};

// The two counts of the open batch under the names every view gives them.
constexpr const char* kItemsInBatchLabel = "Items in the batch";
constexpr const char* kSettleableItemsLabel = "Settleable items";

// "Items in the batch 3   Settleable items 2", as the terminal monitor shows them.
std::string BatchCountsLine(const TitleFacts& facts);

// The pending reversals as the monitor and the status page show them: "none", or their
// number and the oldest one's wait.
std::string PendingReversalsText(const TitleFacts& facts);

// The message box while it is up: its texts, which answer its buttons give by default,
// and the countdown line (empty when none).
struct DialogState {
    bool shown = false;
    std::string caption;
    std::string text;
    int dialogType = 1;
    std::string countdown;
};

// One consistent copy of everything the monitor shows.
struct MonitorSnapshot {
    std::string title;
    TitleFacts facts;
    std::vector<std::string> traffic;  // newest first
    std::string progress;  // the start or stop sequence's current step
    std::string lastOutcome;  // how the last start or stop ended
    DialogState dialog;
    bool helpShown = false;  // the terminal monitor's key help
};

// The monitor's state, shared by the view thread (traffic, title), the main thread
// (progress, outcome, dialog) and the status page's threads (snapshots). Every call
// holds the model's lock briefly and copies; nothing here waits. Thread-safe; owned by
// the monitor.
class CMonitorModel {
public:
    // Returns the line as listed (with its time stamp).
    std::string AddTrafficLine(const std::string& text, std::time_t now);
    // The running title from the facts when on-line, the off-line title otherwise.
    void SetFacts(const TitleFacts& facts, std::time_t now);
    void SetProgress(const std::string& text);
    void SetOutcome(const std::string& text);
    void ShowDialog(const DialogState& dialog);
    void SetCountdown(const std::string& countdown);
    void CloseDialog();
    void ToggleHelp();

    MonitorSnapshot Snapshot() const;

private:
    mutable CMutex lock_;
    CTrafficList traffic_ GUARDED_BY(lock_);
    MonitorSnapshot state_ GUARDED_BY(lock_);  // everything but the traffic
};

}  // namespace halvex
