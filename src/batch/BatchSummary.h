#pragma once

#include <string>

#include "core/Transaction.h"

namespace halvex {

class CCryptoService;

// The "BatchSummary" answer, made on the session thread over a database connection of
// its own: the number of settleable items of the open batch, their net total and the
// batch number. Returns the frame to send (encrypted; a clear error on a database fault).
std::string BuildBatchSummaryResponse(CTransaction& transaction, CCryptoService& crypto);

}  // namespace halvex
