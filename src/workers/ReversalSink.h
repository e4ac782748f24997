#pragma once

#include <cstdint>
#include <string>

#include "core/Transaction.h"

namespace halvex {

// Where reversals go to be sent: the database thread hands over each reversal whose
// STORE_AND_FORWARD row it has just committed (the reversal of a voided sale, of an
// authorisation whose outcome is unknown, or of an approval that could not be stored). The
// row stays until the host answers the reversal, so a stop or a crash loses none. The
// reversal worker implements it. The call takes its own copy, must not block, and may be
// made from any thread.
class IReversalSink {
public:
    virtual ~IReversalSink() = default;
    virtual void AddKeptReversal(const CTransaction& reversal, int64_t rowId, const std::string& reason) = 0;
};

}  // namespace halvex
