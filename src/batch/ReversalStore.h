#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "core/Transaction.h"

namespace halvex {

// Where the reversal worker finds, at every start, the reversals that an earlier run left
// unfinished: every pending reversal, and every intent whose authorisation's outcome never
// arrived (made pending here, so that it is reversed). The terminal database implements it.
// Called from the thread that runs the start sequence.
class IReversalStore {
public:
    struct Kept {
        int64_t id = 0;
        CTransaction transaction;
        bool wasIntent = false;  // an authorisation whose outcome is unknown
        std::time_t created = 0;
    };

    virtual ~IReversalStore() = default;
    // Every reversal kept and not yet answered by the host, oldest first.
    virtual std::vector<Kept> LoadPending() = 0;
};

}  // namespace halvex
