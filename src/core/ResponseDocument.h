#pragma once

#include <string>

#include "core/Transaction.h"

namespace halvex {

class CParameterSnapshot;

// The RStream answer documents built from a finished transaction, by plain text
// concatenation with fixed indentation; values go in as they are. Pure functions of
// their arguments; any thread.

// The result document of an accepted request: for streamType "Admin" the command
// response and the batch administration body, otherwise the command response and the
// TranResponse body. Both bodies name the merchant and terminal IDs in force.
std::string ResultDocument(const CTransaction& transaction, const CParameterSnapshot& parameters);

// The server version answer with the request's user trace data.
std::string ServerVersionDocument(const std::string& userTrace);

// Product texts of the version answer.
inline constexpr const char* kProductName = "Halvex 5.21";
inline constexpr const char* kProductShortName = "HX 5.21";

}  // namespace halvex
