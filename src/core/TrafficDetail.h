#pragma once

#include <string>

#include "core/Transaction.h"

namespace halvex {

// What the traffic list adds after an authorisation's line, for an operator to tell the
// exchanges apart: the lane, the transaction kind and the amount ("lane LANE1  Sale  10.00"),
// and once the exchange ended its result ("approved", "declined DECLINED" with the host's
// text, or "error 4003 BUSY" with the lane's code and the first line of the error). Never card
// data: account, expiry, tracks and PIN are not read here. Pure functions.
std::string AuthTrafficDetail(const CTransaction& t);
std::string AuthOutcomeDetail(const CTransaction& t);

}  // namespace halvex
