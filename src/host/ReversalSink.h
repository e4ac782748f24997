#pragma once

#include <string>

#include "core/Transaction.h"

namespace halvex {

// Where transactions go to be reversed at the host: the host worker hands over debit
// sales whose outcome is in doubt (AddReversal), the database thread voided credit sales
// filled with their original's approval data (AddVoidReversal). The reversal worker
// implements it. Both calls take their own copy, must not block, and may be called from
// any thread.
class IReversalSink {
public:
    virtual ~IReversalSink() = default;
    virtual void AddReversal(const CTransaction& transaction, const std::string& reason) = 0;
    virtual void AddVoidReversal(const CTransaction& transaction, const std::string& reason) = 0;
};

}  // namespace halvex
