#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// Amounts travel inside the server as whole cents in decimal text ("1234" for 12.34).
// These helpers check the form a request must use, convert it to cents and write cents
// back with a point for response documents. Pure functions; any thread.

// 3 to 9 characters (fewer than 9 when it holds "-"), only digits, "." and "-", exactly
// one "." and that one third from the end: 12.34 and 0.05 pass; 12.3, 12 and 1.2.3 do not.
bool IsWellFormedAmount(std::string_view text);

// The cents text of an amount: ".", "-" and "+" removed (the sign is dropped); an empty
// result becomes "00".
std::string ToCents(std::string_view text);

// The integer value of a cents text made of digits (what ToCents returns).
int64_t CentsValue(std::string_view cents);

// Cents written with a point: 1234 gives 12.34, 5 gives 0.05, 0 gives 0.00. Blanks are
// dropped; a value that already has a point is cut two places after it; a leading "-"
// stays in front of the result.
std::string FormatCents(std::string_view cents);

}  // namespace halvex
