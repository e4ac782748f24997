#pragma once

#include <cstdint>
#include <vector>

#include "core/Transaction.h"

namespace halvex {

// Where the reversal worker keeps its reversals until their outcome is final, so that a
// crash loses none: each reversal handed over is saved, removed once it has ended, and
// whatever is left is queued again at the next start. The terminal database implements
// it. Called from any thread; each call is one short statement of its own.
class IReversalStore {
public:
    struct Kept {
        int64_t id = 0;
        CTransaction transaction;
    };

    virtual ~IReversalStore() = default;
    // The id it is kept under; 0 when it could not be kept (the reversal still runs).
    virtual int64_t Save(const CTransaction& reversal) = 0;
    virtual void Remove(int64_t id) = 0;
    // Every reversal kept and not yet removed, oldest first.
    virtual std::vector<Kept> LoadPending() = 0;
};

}  // namespace halvex
