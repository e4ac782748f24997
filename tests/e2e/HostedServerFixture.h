#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "batch/TerminalDbFixture.h"
#include "batch/db/Database.h"
#include "support/HostSimUnderTest.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex::test {

// The real server authorising and settling through the real halvex-hostsim on loopback:
// discovery at start (parameter 10 "N") from 127.0.0.1, transaction hosts 127.0.0.2 and .3,
// the simulator's certificates checked against its CA.
class HostedServerTest : public testing::Test {
protected:
    // settings: more halvex.conf lines.
    void StartAll(const std::vector<std::string>& simSwitches, const std::vector<std::string>& parameters = {},
                  const std::string& settings = "") {
        std::vector<std::string> switches = {"--listen", "127.0.0.1,127.0.0.2,127.0.0.3", "--discover",
                                             "127.0.0.2,127.0.0.3"};
        switches.insert(switches.end(), simSwitches.begin(), simSwitches.end());
        sim_ = std::make_unique<HostSimUnderTest>(simDir_.Path(), switches);
        ASSERT_TRUE(sim_->WaitReady()) << sim_->Errors();
        std::vector<std::string> all = {"10=N", "5=127.0.0.1", "6=127.0.0.1", "11=Y", "18=3"};
        all.insert(all.end(), parameters.begin(), parameters.end());
        server_ = std::make_unique<ServerUnderTest>(all, "datawire_port = " + std::to_string(sim_->Port()) +
                                                             "\ntrusted_ca_file = " + sim_->CaFile() + "\n" + settings);
    }

    // halvex-pos sends its requests ('+' between two) and prints every answer.
    std::string Pos(const std::vector<std::string>& fields) {
        std::vector<std::string> all{"--port", std::to_string(server_->Port()), "--wait", "30"};
        all.insert(all.end(), fields.begin(), fields.end());
        std::string output, errors;
        RunProgram(BuiltProgram("halvex-pos"), all, server_->Directory().Path(), &output, &errors);
        return output + errors;
    }

    static std::vector<std::string> Keyed(const char* tranCode, const char* amount,
                                          const char* account = "4111111111111111") {
        return {"TStream=Transaction",
                "TranType=Credit",
                std::string("TranCode=") + tranCode,
                "MerchantID=123456789012345",
                "ClientID=LANE1",
                "InvoiceNo=1001",
                "RefNo=1001",
                std::string("AcctNo=") + account,
                "ExpDate=1230",
                std::string("Purchase=") + amount};
    }

    static std::vector<std::string> Admin(const char* tranCode) {
        return {"TStream=Admin", "TranType=Administrative", std::string("TranCode=") + tranCode,
                "MerchantID=123456789012345", "ClientID=LANE1"};
    }

    // The text of the last element of that name in a printed answer ("" when none).
    static std::string Element(const std::string& answers, const std::string& name) {
        const std::regex element("<" + name + ">([^<]*)</" + name + ">");
        std::string last;
        for (auto it = std::sregex_iterator(answers.begin(), answers.end(), element); it != std::sregex_iterator();
             ++it) {
            last = (*it)[1];
        }
        return last;
    }

    // One value of the server's terminal database.
    std::string Query(const std::string& sql, const std::string& column) {
        mvCDatabase db;
        EXPECT_TRUE(db.Open(server_->DatabaseFile()));
        return QueryValue(db, sql, column);
    }

    // The reversal records the simulator received.
    size_t ReversalsReceived() const {
        size_t count = 0;
        for (const std::string& line : sim_->JournalLines("Transaction")) {
            if (line.find("\"rule\":\"reversal\"") != std::string::npos) ++count;
        }
        return count;
    }

    // The authorisation records the simulator received of this transaction type ("11" a
    // sale, "31" a credit reversal, "71" a debit reversal) and amount in cents.
    size_t HostRecords(const std::string& type, const std::string& cents) const {
        const std::string fs = "\\u001c";  // FS as the journal writes it
        const std::string wanted = fs + type + fs + cents + fs;
        size_t count = 0;
        for (const std::string& line : sim_->JournalLines("Transaction"))
            if (line.find(wanted) != std::string::npos) ++count;
        return count;
    }

    // Waits (10 s at most) until the count of kept reversals and intents is `count`.
    bool WaitForKept(const std::string& count) {
        for (int i = 0; i < 500; ++i) {
            if (Query("SELECT count(*) AS [N] FROM STORE_AND_FORWARD", "N") == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    ScopedTempDir simDir_;
    std::unique_ptr<HostSimUnderTest> sim_;
    std::unique_ptr<ServerUnderTest> server_;
};

}  // namespace halvex::test
