/*
 * Keeps one read of the open batch's totals and the settlement journal for kFreshMs, so frequent
 * status-page calls reuse it. The cache also depends on the online flag, and the database is read
 * with the lock released.
 */
#include "app/monitor/BatchFacts.h"

#include <cstdlib>

#include "base/Money.h"
#include "batch/BatchNumber.h"
#include "batch/BatchSummary.h"
#include "platform/Clock.h"
#include "platform/Tick.h"

namespace halvex {

OpenBatchFacts CBatchFacts::Read(bool online) {
    const uint32_t now = clock_.TickCount();
    {
        CMutexLock guard(lock_);
        // A change in online bypasses the cache, so the batch number appears or disappears at
        // once.
        if (haveRead_ && lastOnline_ == online && TickElapsed(readAt_, now) < kFreshMs) return last_;
    }
    OpenBatchFacts facts;
    OpenBatchTotals totals;
    std::string error;
    // Read while stopped too: a start refused (a critical stop) still shows what is open.
    if (ReadOpenBatchTotals(totals, error)) {
        facts.known = true;
        if (online) facts.number = CBatchNumber::Text();
        facts.settleableItems = std::atoi(totals.itemCount.c_str());
        facts.itemsInBatch = totals.itemsInBatch;
        facts.netTotal = FormatCents(std::to_string(totals.netCents));
    }
    facts.settlementInDoubt = ReadSettlementInDoubt(facts.settlement, error);
    // Two threads that both miss will both read the database; whichever stores last wins.
    CMutexLock guard(lock_);
    last_ = facts;
    readAt_ = now;
    haveRead_ = true;
    lastOnline_ = online;
    return facts;
}

}  // namespace halvex
