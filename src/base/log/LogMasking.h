#pragma once

#include <string>

namespace halvex {

// Strips what must never reach the log from one line, in this order: an encrypted client
// frame (FS "1" / FS "2") before "sent to" / "received from"; otherwise the first DC1..DC2
// and the first RS..US span (key material, login challenge); the first
// "TranType=Administrative" and the character after it; and last every run of 13 to 19
// digits that passes the check digit rule, shown with only its last four digits.
// Pure function; runs on the log writer thread.
std::string MaskLogLine(std::string line);

}  // namespace halvex
