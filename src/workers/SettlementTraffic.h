#pragma once

#include <string>

#include "batch/SettlementJournal.h"
#include "core/Transaction.h"

namespace halvex {

// The traffic line that ends a settlement: the route's answer line ("Batch Response Received
// (IP) from FDMS.") when the host answered the last record, our own "No Batch Response ..."
// when it did not, then the batch, its items and net total, and the outcome: "accepted,
// control number 000123", the host's refusal, or why it was not settled (a settlement in
// doubt says so). `t` is the batch close as answered to the lane. A pure function.
std::string SettlementTrafficLine(bool dial, bool answered, const SettlementEntry& entry, const CTransaction& t);

}  // namespace halvex
