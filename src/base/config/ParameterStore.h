#pragma once

#include <string>
#include <vector>

#include "base/config/ParameterSet.h"
#include "platform/Mutex.h"

namespace halvex {

// The stored merchant parameter set: MerchantParams.txt in the working directory, in the
// set's text form, owner-only. Read at every start of the interfaces; replaced only by a
// candidate that validates. Thread-safe (one lock, held for a copy); main owns the
// server's, and tests make their own in a working directory of their own.
class CParameterStore {
public:
    enum class State {
        Missing,  // no file: the built-in defaults are in force
        Loaded,  // the file was read and validated
        Unreadable,  // the file could not be read, parsed or validated: defaults in force
    };

    static constexpr const char* kFileName = "MerchantParams.txt";

    explicit CParameterStore(std::string path = kFileName);

    // Reads the file again; the problem, if any, goes to the log.
    State Load();
    State GetState() const;
    CParameterSet Snapshot() const;
    std::string Value(int number) const;

    // Builds the candidate from the stored values with these replacements (number, value),
    // validates it (the type rules and ValueRuleProblem) and stores it, keeping the file's
    // mode. False with the validation text, storing nothing.
    bool Replace(const std::vector<std::pair<int, std::string>>& changes, std::string& error);

private:
    bool WriteFile(const std::string& text, std::string& error) const;

    const std::string path_;
    mutable CMutex lock_;
    CParameterSet set_ GUARDED_BY(lock_);
    State state_ GUARDED_BY(lock_) = State::Missing;
};

}  // namespace halvex
