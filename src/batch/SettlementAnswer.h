#pragma once

#include <string>

namespace halvex {

// What a settlement host answers to a header, detail or trailer record, read the way the
// batch close reads it. The answer arrives from the host (or the dial line) unchecked.
// Pure functions; any thread.

// True when the answer starts "0" FS "OK".
bool IsSettlementAccepted(const std::string& answer);

// A refused answer as the client's text: after the first FS, leading FS removed, control
// bytes blanked.
std::string SettlementRefusalText(const std::string& answer);

// The trailer's answer after its first two bytes ("0" FS), control bytes blanked and
// blanks trimmed: "OK" and the control number of the closed batch.
std::string SettlementControlText(const std::string& answer);

// What a trailer's answer says about the settlement. Only "0" FS "OK" with a control
// number is an acceptance and only a non-zero status digit with FS a refusal; anything
// else (cut short, garbled, "OK" alone) leaves unknown whether the host settled.
enum class TrailerOutcome { kAccepted, kRefused, kUnknown };
TrailerOutcome ReadTrailerAnswer(const std::string& answer);

}  // namespace halvex
