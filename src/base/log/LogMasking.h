#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Characters of client text shown in one log entry; the rest is only counted.
constexpr size_t kLogTextLimit = 128;

// Text from a client as a log entry may show it: card numbers masked (MaskCardNumbers),
// every control byte as "<XX>" (its two hex digits), so a client can never write a line
// break or an entry separator into the log, and at most `limit` of its characters, then
// "<N more characters>". Pure function.
std::string LogSafeText(std::string_view text, size_t limit = kLogTextLimit);

// Strips what must never reach the log from one line, in this order: an encrypted client
// frame (FS "1" / FS "2") before "sent to" / "received from"; the echoed user trace data
// (from the first "<UserTraceData>" to the last "</UserTraceData>") through LogSafeText;
// unless a frame was cut, the first DC1..DC2
// and the first RS..US span (key material, login challenge); the first
// "TranType=Administrative" and the character after it; and last every run of 13 to 19
// digits that passes the check digit rule, shown with only its last four digits.
// Pure function; runs on the log writer thread.
std::string MaskLogLine(std::string line);

}  // namespace halvex
