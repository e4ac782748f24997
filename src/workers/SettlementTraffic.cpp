/*
 * Builds the one traffic line that closes a settlement from the route, whether the host answered,
 * the journal entry and the batch close as answered.
 */
#include "workers/SettlementTraffic.h"

#include "base/Money.h"
#include "base/MonitorEvents.h"
#include "base/TextFormat.h"

namespace halvex {

namespace {

// Acceptance wins over the host's refusal text, which wins over the error text. Only the first
// line of either text is kept.
std::string Outcome(const CTransaction& t) {
    if (t.isAdminSuccess) return "accepted, control number " + t.controlNo;
    if (!t.adminText.empty()) return "refused: " + FirstLine(t.adminText);
    return "not settled: " + FirstLine(t.errorText);
}

}  // namespace

std::string SettlementTrafficLine(bool dial, bool answered, const SettlementEntry& entry, const CTransaction& t) {
    const std::string said = answered ? TrafficLineText(true, dial ? kActivityDialSettleDetail : kActivitySettleDetail)
                                      : NoBatchResponseText(dial);
    return said + "  batch " + entry.batchNo + "  " + std::to_string(entry.itemCount) + " items  net " +
           FormatCents(std::to_string(entry.netCents)) + "  " + Outcome(t);
}

}  // namespace halvex
