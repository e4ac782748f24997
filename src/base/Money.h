#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// Money texts, all in one place. Amounts travel inside the server as whole cents in
// decimal text ("1234" for 12.34); requests carry them with a point, database columns
// and batch totals come back as SQLite texts. Where two readers differ it is on purpose,
// and the name says how. Pure functions; any thread.

// A request amount: 3 to 9 characters (fewer than 9 when it holds "-"), only digits,
// "." and "-", exactly one "." and that one third from the end: 12.34 and 0.05 pass;
// 12.3, 12 and 1.2.3 do not.
bool IsWellFormedAmount(std::string_view text);

// The cents text of a request amount: ".", "-" and "+" removed (the sign is dropped); an
// empty result becomes "00".
std::string ToCents(std::string_view text);

// The integer value of a cents text made of digits (what ToCents returns); other
// characters are skipped, a value too large for 64 bits reads as the largest.
int64_t CentsValue(std::string_view cents);

// Cents written with a point for answers: 1234 gives 12.34, 5 gives 0.05, 0 gives 0.00.
// Blanks are dropped; a value that already has a point is cut two places after it; a
// leading "-" stays in front of the result and the padding goes after it.
std::string FormatCents(std::string_view cents);

// A stored money column as cents. A text without a point is already cents ("2" is 2,
// "2.00" is 200); with a point the fraction is padded or cut to two digits. Blanks go, an
// empty text is 0, a "-" anywhere makes it negative, and the leading digits are read.
int64_t ReadStoredCents(const std::string& text);

// A batch total (an SQLite SUM) as cents. A text without a point is whole units ("2" is
// 200); with a point the fraction is padded or cut to two digits. Blanks go, and only a
// leading "-" makes it negative.
int64_t ReadTotalCents(std::string_view total);

}  // namespace halvex
