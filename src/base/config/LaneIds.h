#pragma once

#include <string>
#include <vector>

namespace halvex {

// The lane ids of parameter 22, split at "$": an empty piece between two separators is
// a lane id of length 0; text after the last separator counts only when not empty.
std::vector<std::string> SplitLaneIds(const std::string& laneIds);

// Every lane id is 1 to 8 characters long.
bool AreLaneIdsWellFormed(const std::vector<std::string>& laneIds);

}  // namespace halvex
