#pragma once

#include <cstdint>
#include <string>

#include "core/Transaction.h"

namespace halvex {

class CCryptoService;
class CParameterSnapshot;
class mvCDatabase;

// The "BatchSummary" answer, made on the session thread over a database connection of
// its own: the number of settleable items of the open batch, their net total and the
// batch number, under the merchant and terminal IDs in force. Returns the frame to send
// (encrypted; a clear error on a database fault).
std::string BuildBatchSummaryResponse(CTransaction& transaction, CCryptoService& crypto,
                                      const CParameterSnapshot& parameters);

// The settleable items of the open batch (not held, not voided) and their net total.
struct OpenBatchTotals {
    std::string itemCount = "0";
    int64_t netCents = 0;
    int itemsInBatch = 0;  // every item of the open batch, held and voided ones included
};

// The items in the open batch, held and voided ones included: the count that fills the
// batch. Throws mvCDBException.
int CountItemsInBatch(mvCDatabase& database);

// The same totals and the items in the batch for reading only (the status page), over a
// connection of its own to the terminal database when that file exists (the database
// thread alone creates it), all read in one transaction so that they agree. False with
// `error` when the file is missing or the database fails.
bool ReadOpenBatchTotals(OpenBatchTotals& totals, std::string& error);

}  // namespace halvex
