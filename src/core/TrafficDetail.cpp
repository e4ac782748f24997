/*
 * Builds the operator-facing traffic text of an authorisation from its lane, TranCode name,
 * formatted amount and, once known, its result.
 */
#include "core/TrafficDetail.h"

#include "base/Money.h"
#include "base/TextFormat.h"
#include "core/QueueProtocol.h"
#include "core/ReturnCodes.h"

namespace halvex {

namespace {

// A host error status outranks the approval flags. A decline without host text reads just
// "declined".
std::string Result(const CTransaction& t) {
    if (t.status == kStatusHostError) return "error " + std::to_string(kRcHostError) + " " + FirstLine(t.errorText);
    if (t.isApproved) return t.isPartialApproval ? "partially approved" : "approved";
    return t.responseText.empty() ? "declined" : "declined " + FirstLine(t.responseText);
}

}  // namespace

std::string AuthTrafficDetail(const CTransaction& t) {
    return "lane " + t.laneKey + "  " + t.tranCodeName + "  " + FormatCents(t.authorizeAmount);
}

std::string AuthOutcomeDetail(const CTransaction& t) { return AuthTrafficDetail(t) + "  " + Result(t); }

}  // namespace halvex
