#pragma once

#include <cstdint>

#include "core/Transaction.h"

namespace halvex {

// The reversal of `original`: TranCode 18 (debit) or 19 (credit), "Reversal", a queued lane
// request again, with every host result emptied so that it goes out as a new request and its
// attempt counted on. A debit reversal keeps the original's responseRefNo (its field 38); a
// credit reversal empties it. Functions of the caller's thread.
CTransaction MakeReversal(const CTransaction& original, int32_t reversalTranCodeId);

// The reversal that gives back an authorisation the host may have approved without the
// approval being kept: a debit reversal for a debit sale, otherwise the credit reversal of a
// voided sale, built from what the authorisation itself carries (its settlement data, and
// its approval code and reference data when the answer arrived; empty when it never did).
CTransaction ReversalOfAuthorization(const CTransaction& authorization);

}  // namespace halvex
