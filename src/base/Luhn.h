#pragma once

#include <string_view>

namespace halvex {

// The check digit rule of card accounts: from the right, every second character is
// doubled (a doubled value of 10 or more counts as its digit sum); valid when the total
// is a multiple of 10. Every character counts as (c - '0'); an empty account is invalid.
bool IsLuhnValid(std::string_view account);

}  // namespace halvex
