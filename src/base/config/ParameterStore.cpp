/*
 * Keeps the stored merchant parameters. Load reads and checks the file into the shared set and
 * state. Replace applies edits to a copy, checks them, writes the file, and only then swaps the
 * copy in. The lock guards only set_ and state_; the file is read and written outside it.
 */
#include "base/config/ParameterStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/config/ParameterRules.h"
#include "base/log/LogWriter.h"
#include "platform/FullPath.h"
#include "platform/SystemError.h"

namespace halvex {

CParameterStore::CParameterStore(std::string path) : path_(std::move(path)), set_(CParameterSet::Defaults()) {}

CParameterStore::State CParameterStore::Load() {
    // Defaults and Missing stand unless the file exists, so a missing file is not logged.
    CParameterSet loaded = CParameterSet::Defaults();
    State state = State::Missing;

    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        std::ifstream file(path_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        std::string version, error;
        std::vector<ParameterEntry> entries;
        // A stream failure, a text not in the stored form, or a failed Validate all end as
        // Unreadable with the defaults, and the reason goes to the log.
        if (!file || !CParameterSet::FromText(text.str(), version, entries, error) ||
            !loaded.Validate(entries, error)) {
            CLogWriter::Instance().Log("Merchant parameters %s not usable: %s", FullPath(path_).c_str(), error.c_str());
            loaded = CParameterSet::Defaults();
            state = State::Unreadable;
        } else {
            // Validate set the built-in version; restoring the stored one lets
            // ConfigurationProblem refuse a set of another version.
            loaded.SetVersion(version);  // kept as stored, so an old version is recognised
            state = State::Loaded;
        }
    }

    CMutexLock guard(lock_);
    set_ = std::move(loaded);
    state_ = state;
    return state;
}

CParameterStore::State CParameterStore::GetState() const {
    CMutexLock guard(lock_);
    return state_;
}

CParameterSet CParameterStore::Snapshot() const {
    CMutexLock guard(lock_);
    return set_;
}

std::string CParameterStore::Value(int number) const {
    CMutexLock guard(lock_);
    return set_.Value(number);
}

bool CParameterStore::Replace(const std::vector<std::pair<int, std::string>>& changes, std::string& error) {
    // Working on a copy leaves the shared set untouched until the file is written.
    CParameterSet candidateSet = Snapshot();
    std::vector<ParameterEntry> candidate = candidateSet.ToEntries();
    for (const auto& [number, value] : changes) {
        bool found = false;
        for (ParameterEntry& entry : candidate) {
            if (entry.number == number) {
                entry.value = value;
                found = true;
            }
        }
        // A number not in the set is added with an empty type and zero limits; an unknown number,
        // such as 23, is then refused by Validate as out of bounds.
        if (!found) candidate.push_back({number, "", 0, 0, value});
    }
    if (!candidateSet.Validate(candidate, error)) return false;
    error = ValueRuleProblem(candidateSet);
    if (!error.empty()) return false;
    // The file is written before set_ changes, so a failed write leaves the set in memory as it
    // was.
    if (!WriteFile(candidateSet.ToText(), error)) return false;

    CMutexLock guard(lock_);
    set_ = std::move(candidateSet);
    state_ = State::Loaded;
    return true;
}

// Writes beside the file and renames over it, so a crash never leaves half a set. The new
// file keeps the mode of the one it replaces (owner-only for a new one).
bool CParameterStore::WriteFile(const std::string& text, std::string& error) const {
    const std::string temporary = path_ + ".new";
    struct stat replaced {};
    // E.g. a file of mode 0640 is replaced by one of mode 0640; the mask drops the file-type bits
    // of st_mode.
    const mode_t mode = ::stat(path_.c_str(), &replaced) == 0 ? (replaced.st_mode & 07777) : 0600;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + temporary + ": " + SystemErrorText(errno);
        return false;
    }
    ::fchmod(fd, mode);
    // fsync comes before the rename, so the file that takes the old one's name already has its
    // data on disk.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + SystemErrorText(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace halvex
