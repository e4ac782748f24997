#pragma once

#include <string>
#include <string_view>

#include "core/Transaction.h"

namespace halvex {

// A transaction as one text, for keeping it beyond the process (a pending reversal): every
// field but the request and answer frames and the card verification value, one
// "name=value" line each, with backslash, line feed, carriage return and NUL escaped. The
// text holds card data in clear, so its keepers protect it. Functions of the caller's
// thread.
std::string EncodeTransaction(const CTransaction& transaction);

// Reads what EncodeTransaction wrote into `transaction` (fields it does not name keep
// their values). False for a text that is not such a record.
bool DecodeTransaction(std::string_view text, CTransaction& transaction);

}  // namespace halvex
