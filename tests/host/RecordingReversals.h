#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/ReversalSink.h"

namespace halvex::test {

// Keeps what the host worker hands over for reversal, as "TranCode reason"; a void
// reversal, which the host worker never asks for, fails the test. Any thread.
class RecordingReversals : public IReversalSink {
public:
    void AddReversal(const CTransaction& transaction, const std::string& reason) override {
        std::lock_guard<std::mutex> guard(lock_);
        reasons_.push_back(std::to_string(transaction.tranCodeId) + " " + reason);
    }
    void AddVoidReversal(const CTransaction&, const std::string&) override { ADD_FAILURE() << "void reversal"; }
    std::vector<std::string> Reasons() {
        std::lock_guard<std::mutex> guard(lock_);
        return reasons_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> reasons_;
};

}  // namespace halvex::test
