#pragma once

#include <cstdint>
#include <string>

namespace halvex {

// Reads an amount text as hundredths: blanks go; an empty text is ".00"; with a "." the
// fraction is padded or cut to two digits and the point removed; a "-" anywhere makes it
// negative ("+" and "-" are dropped); the leading digits are read. A text without a point
// is already hundredths ("2" is 2, "2.00" is 200). Used for money columns and the
// DB_STAMP release.
int64_t ReadAmount(const std::string& text);

}  // namespace halvex
