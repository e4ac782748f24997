#pragma once

#include <string>
#include <string_view>

#include "core/Transaction.h"

namespace halvex {

// The "BatchSummary" answer, made on the session thread over a database connection of
// its own: the number of settleable items of the open batch, their net total and the
// batch number. Returns the frame to send (encrypted; a clear error on a database fault).
std::string BuildBatchSummaryResponse(CTransaction& transaction);

// A stored money total as whole cents: blanks removed, cut two places after the point
// (or padded with "0"), point and sign characters removed, a leading "-" kept.
long long SummaryTotalCents(std::string_view total);

}  // namespace halvex
