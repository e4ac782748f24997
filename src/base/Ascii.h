#pragma once

namespace halvex {

// Character classes of the wire and stored texts. Plain ASCII: unlike <cctype>, the
// answer never depends on the locale or on the sign of char.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace halvex
