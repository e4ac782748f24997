#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvex {

// "LanesInfo.dat": one "lane id FS description" line per described lane. Read and written
// whole by the operator's lane commands on the main thread; failures are logged.
class CLanesFile {
public:
    static constexpr const char* kFileName = "LanesInfo.dat";

    explicit CLanesFile(std::string path = kFileName) : path_(std::move(path)) {}

    // The descriptions by lane id; empty when the file is missing or unreadable. A line
    // without FS is ignored; the description is everything after the first FS.
    std::map<std::string, std::string> Read() const;

    // Creates the file anew with every lane of the map. False when it could not be written.
    bool Write(const std::map<std::string, std::string>& descriptions) const;

private:
    std::string path_;
};

// The lane setup listing: every lane id of parameter 22 with its description, or the
// message that says why there is nothing to list.
struct LaneListing {
    std::string message;  // empty when the lanes are listed
    std::vector<std::pair<std::string, std::string>> lanes;  // in parameter order
};
LaneListing ListLanes(const std::string& laneIdsParameter, const CLanesFile& file);

}  // namespace halvex
