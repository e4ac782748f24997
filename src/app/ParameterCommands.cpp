/*
 * Implements the operator's commands on the stored merchant parameters and the lane descriptions.
 * Every command first loads the store through LoadStore and is refused when the stored set is
 * unreadable. A command that writes checks, before writing, that this user owns the file it would
 * replace, and returns kNoPermission otherwise. SetParameters parses all assignments before
 * handing them to the store's Replace in one call. SetLaneDescription accepts only a lane listed
 * by parameter 22, then rewrites LanesInfo.dat. Results go to out and refusals go to err.
 */
#include "app/ParameterCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "app/ExitCodes.h"
#include "base/config/LaneIds.h"
#include "base/config/LanesFile.h"
#include "base/config/ParameterRules.h"
#include "base/config/ParameterStore.h"
#include "platform/AccountName.h"
#include "platform/FullPath.h"

namespace halvex {

namespace {

constexpr int kDone = exitcode::kDone;
constexpr int kRefused = exitcode::kRefused;

bool LoadStore(CParameterStore& store, std::FILE* err) {
    // Any load state except Unreadable lets the command go on.
    if (store.Load() != CParameterStore::State::Unreadable) return true;
    std::fprintf(err, "%s cannot be read; see the log. Fix or remove it first.\n",
                 FullPath(CParameterStore::kFileName).c_str());
    return false;
}

// A file replaced by another user would end up that user's, and the service's account
// could no longer read it: such a command is refused. True when this user may write.
bool OwnedByThisUser(const char* file, std::FILE* err) {
    struct stat info {};
    // A file that cannot be stat'ed, for example one not yet written, counts as writable. The
    // owner is compared with the effective user id.
    if (::stat(file, &info) != 0 || info.st_uid == ::geteuid()) return true;
    const std::string owner = AccountName(info.st_uid);
    std::fprintf(err,
                 "%s belongs to %s; run this command as that user (sudo -u %s halvex-server ...), so the file stays "
                 "readable by the server.\n",
                 FullPath(file).c_str(), owner.c_str(), owner.c_str());
    return false;
}

// The type rule's refusal with the parameter's name and allowed values after it.
std::string WithAllowedValues(const std::string& error) {
    int number = -1;
    // Only an error that matches this refusal format is extended. For example, "Parm#: 7 failed to
    // Validate" gets " - " and DescribeParameter(7) appended; any other text passes unchanged.
    if (std::sscanf(error.c_str(), "Parm#: %d failed to Validate", &number) != 1) return error;
    return error + " - " + DescribeParameter(number);
}

bool SplitAssignment(const std::string& assignment, std::string& key, std::string& value) {
    // The text splits at its first '=' only, so "3=A=B" gives key "3" and value "A=B". An empty
    // value is allowed, but a missing '=' or an empty key is refused.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    key = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    return true;
}

}  // namespace

int ShowParameters(CParameterStore& store, std::FILE* out, std::FILE* err) {
    if (!LoadStore(store, err)) return kRefused;
    // The password is masked in the snapshot before it is turned into text, so the stored value is
    // never printed.
    std::fputs(store.Snapshot().MaskedForDisplay().ToText().c_str(), out);
    return kDone;
}

int SetParameters(CParameterStore& store, const std::vector<std::string>& assignments, std::FILE* out, std::FILE* err) {
    if (!LoadStore(store, err)) return kRefused;
    // Ownership is checked before any assignment is parsed.
    if (!OwnedByThisUser(CParameterStore::kFileName, err)) return exitcode::kNoPermission;
    std::vector<std::pair<int, std::string>> changes;
    for (const std::string& assignment : assignments) {
        std::string key, value;
        // Keys of one to three digits only, so std::stoi cannot throw or overflow: "1234=x" is
        // refused, while "007=5" names parameter 7.
        if (!SplitAssignment(assignment, key, value) || key.size() > 3 ||
            !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); })) {
            std::fprintf(err, "Expected N=VALUE, got: %s\n", assignment.c_str());
            // The first malformed assignment ends the command before Replace is reached, so none
            // of the assignments is stored.
            return kRefused;
        }
        changes.emplace_back(std::stoi(key), value);
    }
    std::string error;
    if (!store.Replace(changes, error)) {
        std::fprintf(err, "%s\n", WithAllowedValues(error).c_str());
        return kRefused;
    }
    std::fprintf(out, "Merchant parameters stored in %s; a running server takes them at SIGHUP.\n",
                 FullPath(CParameterStore::kFileName).c_str());
    return kDone;
}

int ShowLanes(CParameterStore& store, std::FILE* out, std::FILE* err) {
    if (!LoadStore(store, err)) return kRefused;
    const LaneListing listing = ListLanes(store.Value(kParamLaneIds), CLanesFile());
    if (!listing.message.empty()) {
        // A failed listing goes to out, where the lanes would have been; the description of
        // parameter 22 goes to err as guidance.
        std::fprintf(out, "%s\n", listing.message.c_str());
        std::fprintf(err, "%s\n", DescribeParameter(kParamLaneIds).c_str());
        return kRefused;
    }
    for (const auto& [lane, description] : listing.lanes)
        std::fprintf(out, "%-8s  %s\n", lane.c_str(), description.c_str());
    return kDone;
}

int SetLaneDescription(CParameterStore& store, const std::string& assignment, std::FILE* out, std::FILE* err) {
    if (!LoadStore(store, err)) return kRefused;
    std::string lane, description;
    if (!SplitAssignment(assignment, lane, description)) {
        std::fprintf(err, "Expected LANEID=DESCRIPTION, got: %s\n", assignment.c_str());
        return kRefused;
    }
    // Any byte below 0x20 is refused. The unsigned char cast lets bytes of 0x80 and above through.
    if (std::any_of(description.begin(), description.end(), [](unsigned char c) { return c < 0x20; })) {
        std::fprintf(err, "A lane description may not hold control characters.\n");
        return kRefused;
    }
    const LaneListing listing = ListLanes(store.Value(kParamLaneIds), CLanesFile());
    if (!listing.message.empty()) {
        std::fprintf(err, "%s\n", listing.message.c_str());
        return kRefused;
    }
    // The lane must appear in the listing built from parameter 22 as stored now; a description for
    // any other id is refused.
    const bool known =
        std::any_of(listing.lanes.begin(), listing.lanes.end(), [&](const auto& entry) { return entry.first == lane; });
    if (!known) {
        std::fprintf(err, "Lane %s is not among the lane ids of parameter 22.\n", lane.c_str());
        return kRefused;
    }
    // Ownership is checked only after the input has been validated, just before the write.
    if (!OwnedByThisUser(CLanesFile::kFileName, err)) return exitcode::kNoPermission;
    CLanesFile file;
    // The whole map is read, one entry is set or added, and the whole map is written back, so the
    // other lanes keep their descriptions.
    auto descriptions = file.Read();
    descriptions[lane] = description;
    if (!file.Write(descriptions)) {
        std::fprintf(err, "Could not write %s; see the log.\n", FullPath(CLanesFile::kFileName).c_str());
        return kRefused;
    }
    std::fprintf(out, "Lane %s: %s\n", lane.c_str(), description.c_str());
    return kDone;
}

}  // namespace halvex
