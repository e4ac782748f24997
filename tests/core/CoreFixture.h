#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/ClientFrame.h"
#include "base/config/ParameterStore.h"
#include "base/log/LogWriter.h"
#include "core/ServerContext.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"
#include "support/TempDir.h"
#include "support/TestServices.h"

namespace halvex::test {

// A test of its own working directory (parameter file, logs) with a retail merchant, an
// empty open batch and known merchant and terminal numbers.
class CoreFixture : public ::testing::Test {
protected:
    static constexpr std::time_t kFixtureWallTime = 1700000000;  // 2023-11-14 22:13:20 UTC

    explicit CoreFixture(std::time_t wallTime = kFixtureWallTime) : clock_(0, wallTime) {}

    static constexpr const char* kMerchant = "445566778899001";
    static constexpr const char* kTerminal = "00112233";

    void SetUp() override {
        std::filesystem::create_directory("MOVAREL_LOGS");
        SetParameters({{1, kMerchant}, {2, kTerminal}, {7, "0"}});
    }
    void TearDown() override { CLogWriter::Instance().Flush(); }

    // Stores the changed set and makes it the context's parameters in force, as a start would.
    void SetParameters(const std::vector<std::pair<int, std::string>>& changes) {
        std::string error;
        ASSERT_TRUE(store_.Replace(changes, error)) << error;
        context_.parameters.Take(store_.Snapshot());
    }

    ScopedWorkingDir workingDir_;
    CParameterStore store_;  // MerchantParams.txt of the test's working directory
    // The services a worker would pass to the transaction steps, all the test's own: a
    // hand-driven clock, the services of TestServices (CryptoFixture starts the crypto
    // service) and the context's counters.
    CManualClock clock_;
    TestServices services_{clock_};
    CServerContext context_{services_.View(), clock_};
};

// A field list built from "Key=Value" pieces joined by FS. Edits: "Key=Value" replaces the
// piece of that key (or appends it), "-Key" removes it, anything else is appended as is.
inline std::string FieldList(std::vector<std::string> pieces, std::initializer_list<std::string> edits = {}) {
    for (const std::string& edit : edits) {
        const bool remove = !edit.empty() && edit[0] == '-';
        const size_t equals = edit.find('=');
        const std::string key = remove ? edit.substr(1) : edit.substr(0, equals);
        bool replaced = false;
        for (auto it = pieces.begin(); it != pieces.end();) {
            if (equals != std::string::npos || remove) {
                if (it->compare(0, key.size() + 1, key + "=") == 0) {
                    if (remove || replaced) {
                        it = pieces.erase(it);
                        continue;
                    }
                    *it = edit;
                    replaced = true;
                }
            }
            ++it;
        }
        if (!remove && !replaced) pieces.push_back(edit);
    }
    std::string list;
    for (const std::string& piece : pieces) {
        if (!list.empty()) list += kFs;
        list += piece;
    }
    return list;
}

// Requests of each kind that pass every check.
inline const std::vector<std::string> kKeyedSale = {
    "TStream=Transaction", "TranType=Credit", "TranCode=Sale",           "MerchantID=123456", "ClientID=CLIENT0001",
    "InvoiceNo=100",       "RefNo=200",       "AcctNo=4111111111111111", "ExpDate=1225",      "Purchase=12.34"};
inline const std::vector<std::string> kSwipedSale = {
    "TStream=Transaction", "TranType=Credit", "TranCode=Sale", "MerchantID=123456",
    "ClientID=CLIENT0001", "InvoiceNo=100",   "RefNo=200",     "Track2=4111111111111111=2512101",
    "Purchase=12.34"};
inline const std::vector<std::string> kDebitSale = {"TStream=Transaction",
                                                    "TranType=Debit",
                                                    "TranCode=Sale",
                                                    "MerchantID=123456",
                                                    "ClientID=CLIENT0001",
                                                    "InvoiceNo=100",
                                                    "RefNo=200",
                                                    "Track2=4111111111111111=2512101",
                                                    "Purchase=20.00",
                                                    "CashBack=5.00",
                                                    "PINBlock=0123456789ABCDEF",
                                                    "DervdKey=FFFF9876543210E00001"};
inline const std::vector<std::string> kRecordVoid = {
    "TStream=Transaction", "TranType=Credit",     "TranCode=VoidSaleByRecordNo",
    "MerchantID=123456",   "ClientID=CLIENT0001", "InvoiceNo=100",
    "RefNo=200",           "Purchase=12.34",      "RecordNo=00012"};
inline const std::vector<std::string> kAdmin = {"TStream=Admin", "TranType=Administrative", "TranCode=BatchSummary",
                                                "MerchantID=123456", "ClientID=CLIENT0001"};

}  // namespace halvex::test
