/*
 * Keeps the monitor's shared state behind one lock: each setter locks, replaces one part of state_
 * and returns, and Snapshot copies state_ and adds the lines from the separate traffic list. The
 * two free functions format the batch counts and the pending reversals from TitleFacts.
 */
#include "app/monitor/MonitorModel.h"

#include "app/monitor/MonitorTitle.h"

namespace halvex {

std::string PendingReversalsText(const TitleFacts& facts) {
    // Zero gives "none"; 2 reversals with the oldest at 75 s give "2, the oldest waiting 75 s".
    if (facts.pendingReversals == 0) return "none";
    return std::to_string(facts.pendingReversals) + ", the oldest waiting " +
           std::to_string(facts.oldestReversalAgeSeconds) + " s";
}

std::string BatchCountsLine(const TitleFacts& facts) {
    return std::string(kItemsInBatchLabel) + " " + std::to_string(facts.itemsInBatch) + "   " + kSettleableItemsLabel +
           " " + std::to_string(facts.settleableItems);
}

std::string CMonitorModel::AddTrafficLine(const std::string& text, std::time_t now) {
    CMutexLock guard(lock_);
    return traffic_.AddTrafficLine(text, now);
}

void CMonitorModel::SetFacts(const TitleFacts& facts, std::time_t now) {
    // The title is built before the lock is taken, so the lock covers only the two assignments.
    std::string title = facts.online ? RunningTitle(facts.partnerName, facts.queued, facts.connections, now)
                                     : OfflineTitle(facts.partnerName);
    CMutexLock guard(lock_);
    state_.facts = facts;
    state_.title = std::move(title);
}

void CMonitorModel::SetProgress(const std::string& text) {
    CMutexLock guard(lock_);
    state_.progress = text;
}

void CMonitorModel::SetOutcome(const std::string& text) {
    CMutexLock guard(lock_);
    state_.lastOutcome = text;
}

void CMonitorModel::ShowDialog(const DialogState& dialog) {
    CMutexLock guard(lock_);
    state_.dialog = dialog;
    // shown is set true whatever the caller passed; the default DialogState in CloseDialog makes
    // it false again.
    state_.dialog.shown = true;
}

void CMonitorModel::SetCountdown(const std::string& countdown) {
    CMutexLock guard(lock_);
    state_.dialog.countdown = countdown;
}

void CMonitorModel::CloseDialog() {
    CMutexLock guard(lock_);
    state_.dialog = DialogState();
}

void CMonitorModel::ToggleHelp() {
    CMutexLock guard(lock_);
    state_.helpShown = !state_.helpShown;
}

MonitorSnapshot CMonitorModel::Snapshot() const {
    CMutexLock guard(lock_);
    MonitorSnapshot copy = state_;
    // Traffic is kept in traffic_, not in state_, so the copy's traffic field is filled here under
    // the same lock.
    copy.traffic.assign(traffic_.Lines().begin(), traffic_.Lines().end());
    return copy;
}

}  // namespace halvex
