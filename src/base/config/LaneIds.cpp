/*
 * Splits the "$"-separated lane-id parameter and checks each piece's length; ListLanes and
 * ValueRuleProblem both run the split and then the check.
 */
#include "base/config/LaneIds.h"

#include <algorithm>

namespace halvex {

std::vector<std::string> SplitLaneIds(const std::string& laneIds) {
    std::vector<std::string> lanes;
    size_t start = 0;
    for (size_t separator = laneIds.find('$'); separator != std::string::npos; separator = laneIds.find('$', start)) {
        lanes.push_back(laneIds.substr(start, separator - start));
        start = separator + 1;
    }
    // E.g. "01$$02$" gives "01", "", "02", and an empty parameter gives no lanes at all.
    if (start < laneIds.size()) lanes.push_back(laneIds.substr(start));
    return lanes;
}

bool AreLaneIdsWellFormed(const std::vector<std::string>& laneIds) {
    return std::all_of(laneIds.begin(), laneIds.end(),
                       [](const std::string& lane) { return !lane.empty() && lane.size() <= 8; });
}

}  // namespace halvex
