#pragma once

#include <string>

#include "core/Transaction.h"

namespace halvex {

// Where the database thread hands a voided credit sale, filled with its original's
// approval data, so that the original authorisation is reversed at the host. The reversal
// worker implements it. AddVoidReversal takes its own copy, must not block, and may be
// called from any thread.
class IVoidReversalSink {
public:
    virtual ~IVoidReversalSink() = default;
    virtual void AddVoidReversal(const CTransaction& transaction, const std::string& reason) = 0;
};

}  // namespace halvex
