#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Luhn.h"
#include "base/Money.h"

namespace halvex {

// Card checks and admission checks applied while a request is parsed. Pure functions;
// any thread.

// "VISA", "M/C", "AMEX" or "DCVR" from the account number's leading digits and length;
// "OTHER" for anything else, an empty account included.
std::string CardTypeOf(std::string_view account);

// The open batch holds so many items that no more sales may enter it.
inline constexpr int kBatchFullItems = 975;

// True when the open batch (openItems) holds kBatchFullItems or more and the TranCode
// would add to it.
bool IsBatchFull(int tranCodeId, int32_t openItems);

}  // namespace halvex
