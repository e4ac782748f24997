#pragma once

#include <ctime>
#include <string>

#include "core/Transaction.h"

namespace halvex {

class CBatchSet;
class CCryptoService;

// How an approved transaction becomes its BATCH row: the masked card columns, the amounts
// as money texts and the card data protected under the field cipher. Pure functions of
// their arguments (the cipher is thread-safe); any thread.

// The money columns of a stored item: returns negative, a partial approval at its approved
// amount, anything else as requested. Columns whose amount is absent stay empty (so does
// TaxAmount: requests carry no tax amount).
struct BatchItemAmounts {
    std::string auth;
    std::string purchase;
    std::string gratuity;
    std::string cashBack;
    std::string tran;
};
BatchItemAmounts ItemAmounts(const CTransaction& transaction);

// Fills a row after AddNew with the columns of a stored item (the others keep their
// table defaults): the open batch `batchNo`, FreeText = `now` as the salt of eAccount and
// eExpiration. A token from the host is kept as it is. False when the card data could not
// be encrypted; the row must not be written then.
bool FillItemRow(CBatchSet& row, const CTransaction& transaction, const std::string& batchNo, std::time_t now,
                 CCryptoService& crypto);

}  // namespace halvex
