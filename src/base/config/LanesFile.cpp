/*
 * Keeps the per-lane descriptions as "lane id, FS byte, description" lines and joins them with the
 * lane ids of parameter 22 for the operator's listing. Read and Write each open the file once and
 * handle it whole. ListLanes splits and checks the parameter first, so the file is read only for a
 * well-formed lane list.
 */
#include "base/config/LanesFile.h"

#include <cerrno>
#include <fstream>

#include "base/config/LaneIds.h"
#include "base/log/LogWriter.h"

namespace halvex {

namespace {
constexpr char kFS = '\x1C';
}

std::map<std::string, std::string> CLanesFile::Read() const {
    std::map<std::string, std::string> descriptions;
    // errno is cleared first so that, after a failed open, zero means the stream gave no system
    // reason, which picks the "Unknown" log text.
    errno = 0;
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
        // A missing file is the normal state before any lane is described, so it yields an empty
        // map without a log line.
        if (errno != ENOENT) {
            if (errno != 0)
                CLogWriter::Instance().Log("Exception Reading Lanes File %d", errno);
            else
                CLogWriter::Instance().Log("Exception Reading Lanes File - Unknown");
        }
        return descriptions;
    }
    std::string line;
    while (std::getline(file, line)) {
        const size_t separator = line.find(kFS);
        if (separator == std::string::npos) continue;
        // A repeated lane id keeps the description from its last line.
        descriptions[line.substr(0, separator)] = line.substr(separator + 1);
    }
    // A read error part way through discards the lines already read rather than returning part of
    // the map.
    if (file.bad()) {
        CLogWriter::Instance().Log("Exception Reading Lanes File %d", errno != 0 ? errno : EIO);
        return {};
    }
    return descriptions;
}

bool CLanesFile::Write(const std::map<std::string, std::string>& descriptions) const {
    errno = 0;
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    if (file) {
        for (const auto& [lane, description] : descriptions) file << lane << kFS << description << '\n';
        file.flush();
    }
    if (file) return true;
    if (errno != 0)
        CLogWriter::Instance().Log("Exception Writing Lanes File %d", errno);
    else
        CLogWriter::Instance().Log("Exception Writing Lanes File - Unknown");
    return false;
}

LaneListing ListLanes(const std::string& laneIdsParameter, const CLanesFile& file) {
    LaneListing listing;
    const std::vector<std::string> laneIds = SplitLaneIds(laneIdsParameter);
    if (laneIds.empty()) {
        listing.message = "No LaneId(s) stored.";
        return listing;
    }
    if (!AreLaneIdsWellFormed(laneIds)) {
        listing.message = "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
        return listing;
    }
    const auto descriptions = file.Read();
    for (const std::string& lane : laneIds) {
        const auto found = descriptions.find(lane);
        // A lane without a description is still listed, with empty text.
        listing.lanes.emplace_back(lane, found == descriptions.end() ? std::string() : found->second);
    }
    return listing;
}

}  // namespace halvex
