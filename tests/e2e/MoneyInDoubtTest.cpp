#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/db/Database.h"
#include "e2e/HostedServerFixture.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// Authorisations whose outcome the server cannot know, against halvex-hostsim: the host
// approves each record it receives, so every one the lane is not told about must reach the
// host as exactly one reversal, across faults, stops and crashes.
class MoneyInDoubtTest : public HostedServerTest {
protected:
    void StartServer(const std::vector<std::string>& simSwitches = {}) {
        StartAll(simSwitches);
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }

    static std::vector<std::string> Debit(const std::string& amount) {
        return {"TStream=Transaction",
                "TranType=Debit",
                "TranCode=Sale",
                "MerchantID=123456789012345",
                "ClientID=LANE1",
                "InvoiceNo=1003",
                "RefNo=1003",
                "Track2=4111111111111111=3012101",
                "Purchase=" + amount,
                "PINBlock=0123456789ABCDEF",
                "DervdKey=FFFF9876543210E00001"};
    }

    // halvex-pos sending one request in the background.
    std::unique_ptr<ChildProcess> PosInBackground(const std::vector<std::string>& fields) {
        std::vector<std::string> all{"--port", std::to_string(server_->Port()), "--wait", "60"};
        all.insert(all.end(), fields.begin(), fields.end());
        return std::make_unique<ChildProcess>(BuiltProgram("halvex-pos"), all, server_->Directory().Path());
    }

    size_t CountInLogs(const std::string& text) {
        const std::string logs = server_->Logs();
        size_t count = 0;
        for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++count;
        return count;
    }

    bool WaitForLogCount(const std::string& text, size_t count, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (CountInLogs(text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string OpenItems() { return Query("SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1", "N"); }

    // SIGTERM (the server ends) or SIGHUP (its interfaces start again).
    void StopOrReload(int signal) {
        if (signal == SIGTERM) {
            EXPECT_EQ(server_->Stop(), 0);
            return;
        }
        ::kill(server_->Pid(), SIGHUP);
        EXPECT_TRUE(WaitForLogCount("Interfaces initialized successfully.", 2, 30)) << server_->Logs();
    }
};

// Every outcome after which the record may have reached the host (the simulator's amount
// rules), for a credit and a debit sale. A reply that never comes within the 35 s budget is
// judged the same way (the channel's own tests show it).
const char* const kInDoubtCents[] = {
    "99",  // connection closed without a reply
    "80",  // TLS close_notify instead of the answer
    "81",  // HTTP 504
    "82",  // garbage instead of the answer
    "96",  // status OK with an empty payload
    "83", "84", "85", "86", "87", "88",  // Datawire 8, 11, 203, 204, 205, 206
};

TEST_F(MoneyInDoubtTest, EveryAuthorizationInDoubtIsReversedExactlyOnce) {
    StartServer();
    std::vector<std::pair<std::string, std::string>> sent;  // reversal type, cents
    int dollars = 10;
    for (const char* cents : kInDoubtCents) {
        for (const bool debit : {false, true}) {
            const std::string amount = std::to_string(dollars++) + "." + cents;
            const std::string answer = Pos(debit ? Debit(amount) : Keyed("Sale", amount.c_str()));
            EXPECT_NE(answer.find("4003"), std::string::npos) << amount << "\n" << answer;
            sent.emplace_back(debit ? "71" : "31", amount.substr(0, amount.find('.')) + cents);
        }
    }
    ASSERT_TRUE(WaitForLogCount("Completed Reversal (on Attempt# 1)", sent.size(), 60)) << server_->Logs();
    for (const auto& [reversalType, cents] : sent) {
        SCOPED_TRACE(cents);
        EXPECT_EQ(HostRecords("11", cents), 1u);
        EXPECT_EQ(HostRecords(reversalType, cents), 1u);
    }
    EXPECT_EQ(ReversalsReceived(), sent.size());
    EXPECT_TRUE(WaitForKept("0"));
    EXPECT_EQ(OpenItems(), "0");
}

// Approvals whose answer must not count (the simulator's rules .60 to .65: a broken escape,
// a control byte, an over-long approval code; another ClientRef, DID, merchant and terminal):
// the lane is told 4003, nothing of the approval is stored, and each sale reaches the host
// as exactly one reversal.
TEST_F(MoneyInDoubtTest, ForeignOrMalformedApprovalIsNeverStoredAndIsReversed) {
    StartServer();
    std::vector<std::string> sent;
    int dollars = 10;
    for (const char* cents : {"60", "61", "62", "63", "64", "65"}) {
        const std::string amount = std::to_string(dollars++) + "." + cents;
        const std::string answer = Pos(Keyed("Sale", amount.c_str()));
        EXPECT_NE(answer.find("4003"), std::string::npos) << amount << "\n" << answer;
        sent.push_back(amount.substr(0, amount.find('.')) + cents);
    }
    ASSERT_TRUE(WaitForLogCount("Completed Reversal (on Attempt# 1)", sent.size(), 60)) << server_->Logs();
    for (const std::string& cents : sent) {
        SCOPED_TRACE(cents);
        EXPECT_EQ(HostRecords("11", cents), 1u);
        EXPECT_EQ(HostRecords("31", cents), 1u);
    }
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH", "N"), "0");
    EXPECT_TRUE(WaitForKept("0"));
    EXPECT_EQ(CountInLogs("Unreadable Host Reply Refused"), 3u);
    EXPECT_EQ(CountInLogs("Datawire Reply Refused"), 3u);
}

TEST_F(MoneyInDoubtTest, DebitSaleCutByACrashIsReversedAfterTheRestart) {
    StartServer({"--slow-ms", "4000"});
    const auto lane = PosInBackground(Debit("12.98"));  // answered after 4 s
    ASSERT_TRUE(server_->WaitForLog("SENDING to FDMS")) << server_->Logs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_->Kill();
    lane->Wait();
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM STORE_AND_FORWARD WHERE Status = 3", "N"), "1");  // the intent

    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal (on Attempt# 1)", 20000)) << server_->Logs();
    EXPECT_NE(server_->Logs().find("-- because OutcomeUnknownAtLastStop"), std::string::npos);
    EXPECT_EQ(HostRecords("11", "1298"), 1u);
    EXPECT_EQ(HostRecords("71", "1298"), 1u);
    EXPECT_TRUE(WaitForKept("0"));
    EXPECT_EQ(OpenItems(), "0");
}

// A stop lets an exchange in flight end on its own: the lane gets the approval and the item
// is stored, nothing is reversed.
struct StopCase {
    const char* name;
    int signal;
};

const StopCase kStops[] = {{"Terminate", SIGTERM}, {"Reload", SIGHUP}};

class StopDuringAReplyTest : public MoneyInDoubtTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringAReplyTest, ExchangeInFlightEndsOnItsOwn) {
    StartServer({"--slow-ms", "3000"});
    const auto lane = PosInBackground(Keyed("Sale", "12.98"));  // answered after 3 s
    ASSERT_TRUE(server_->WaitForLog("SENDING to FDMS")) << server_->Logs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    StopOrReload(GetParam().signal);
    EXPECT_EQ(lane->Wait(), 0);
    EXPECT_NE(lane->Output().find("<CmdStatus>Approved</CmdStatus>"), std::string::npos) << lane->Output();
    EXPECT_EQ(OpenItems(), "1");
    EXPECT_EQ(ReversalsReceived(), 0u);
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM STORE_AND_FORWARD", "N"), "0");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringAReplyTest, testing::ValuesIn(kStops), CaseName());

// A stop, a reload or a crash right after an approval was refused (it names another
// ClientRef): nothing of the sale is stored, and it reaches the host as a reversal whose
// answer is recorded, at once or after the restart. A stop lets the reversal's exchange end,
// so it goes out once; a crash may cut it after it left, and then it is sent again.
struct RefusalStopCase {
    const char* name;
    int signal;
    bool reversedOnce;
};

const RefusalStopCase kAfterTheRefusal[] = {
    {"Terminate", SIGTERM, true}, {"Reload", SIGHUP, true}, {"Crash", SIGKILL, false}};

class StopAfterARefusedApprovalTest : public MoneyInDoubtTest, public testing::WithParamInterface<RefusalStopCase> {};

TEST_P(StopAfterARefusedApprovalTest, SaleIsReversedAndNeverStored) {
    StartServer();
    const auto lane = PosInBackground(Keyed("Sale", "12.63"));
    ASSERT_TRUE(server_->WaitForLog("Datawire Reply Refused")) << server_->Logs();
    const int signal = GetParam().signal;
    if (signal == SIGKILL) {
        server_->Kill();
    } else {
        StopOrReload(signal);
    }
    lane->Wait();
    if (signal != SIGHUP) {
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }
    // The refusal turns the intent into a reversal in one write: nothing kept, its answer recorded.
    ASSERT_TRUE(WaitForKept("0")) << server_->Logs();
    EXPECT_EQ(HostRecords("11", "1263"), 1u);
    if (GetParam().reversedOnce) {
        EXPECT_EQ(HostRecords("31", "1263"), 1u);
    } else {
        EXPECT_GE(HostRecords("31", "1263"), 1u);
    }
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH", "N"), "0");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAfterARefusedApprovalTest, testing::ValuesIn(kAfterTheRefusal), CaseName());

// A settlement that has begun ends on its own before the stop cuts the host exchanges: the
// trailer's answer is taken, the batch closed once, the lane told.
class StopDuringTheTrailerTest : public MoneyInDoubtTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringTheTrailerTest, SettlementEndsAndTheBatchIsClosedOnce) {
    StartServer({"--delay-ms", "127.0.0.2=1500", "--delay-ms", "127.0.0.3=1500"});  // every answer 1.5 s late
    ASSERT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos);
    const auto lane = PosInBackground(Admin("BatchClose"));
    ASSERT_TRUE(server_->WaitForLog("COMPLETE SETTLE (trailer) to FDMS", 20000)) << server_->Logs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StopOrReload(GetParam().signal);
    EXPECT_EQ(lane->Wait(), 0);
    EXPECT_NE(lane->Output().find("Batch Closed."), std::string::npos) << lane->Output();
    EXPECT_EQ(OpenItems(), "0");
    size_t trailers = 0;
    for (const std::string& line : sim_->JournalLines("SessionTransaction"))
        if (line.find("B.99") != std::string::npos) ++trailers;
    EXPECT_EQ(trailers, 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringTheTrailerTest, testing::ValuesIn(kStops), CaseName());

TEST_F(MoneyInDoubtTest, ReversalOutlivesAHostOutage) {
    StartServer();
    const std::string sale = Pos(Keyed("Sale", "10.00"));
    ASSERT_NE(sale.find("Approved"), std::string::npos) << sale;
    sim_->Pause();  // every connection hangs until the reply budget ends it
    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    voidSale.push_back("AuthCode=" + Element(sale, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);
    ASSERT_TRUE(WaitForLogCount("Failed - Next Attempt in", 2, 30)) << server_->Logs();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    sim_->Resume();
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal", 40000)) << server_->Logs();
    EXPECT_EQ(ReversalsReceived(), 1u);
    EXPECT_TRUE(WaitForKept("0"));
}

// The batch limit counts the sales still on their way: two debit sales at once with room for
// one are each either stored and approved, or refused before they reach the host.
TEST_F(MoneyInDoubtTest, TwoSalesForTheLastPlaceAreAnsweredAsStored) {
    StartServer({"--slow-ms", "1000"});
    ASSERT_EQ(server_->Stop(), 0);
    {
        mvCDatabase db;
        ASSERT_TRUE(db.Open(server_->DatabaseFile()));
        db.ExecuteSQL("BEGIN");
        for (int i = 1; i <= 974; ++i) {
            db.ExecuteSQL(
                "INSERT INTO BATCH (IsOpen, IsHeld, BatchNo, Sequence, Status, TranCode, CardType, Account) "
                "VALUES (1, 0, '001', ?, 'A', 'Sale', 'VISA', 'XXXXXXXXXXXX1111')",
                false, {std::to_string(10000 + i).substr(1)});
        }
        db.ExecuteSQL("COMMIT");
        ASSERT_EQ(QueryValue(db, "SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1", "N"), "974");
    }
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    const auto first = PosInBackground(Debit("20.98"));
    const auto second = PosInBackground(Debit("21.98"));
    ASSERT_EQ(first->Wait(), 0);
    ASSERT_EQ(second->Wait(), 0);
    ASSERT_TRUE(WaitForKept("0")) << server_->Logs();  // every reversal answered

    int approved = 0;
    for (const auto* lane : {first.get(), second.get()}) {
        const std::string answer = lane->Output();
        if (answer.find("<CmdStatus>Approved</CmdStatus>") != std::string::npos) {
            ++approved;
        } else {
            EXPECT_NE(answer.find("4050"), std::string::npos) << answer;
        }
    }
    EXPECT_GE(approved, 1);
    EXPECT_EQ(OpenItems(), std::to_string(974 + approved));
    const size_t atTheHost = HostRecords("11", "2098") + HostRecords("11", "2198");
    EXPECT_EQ(atTheHost - ReversalsReceived(), static_cast<size_t>(approved));
}

}  // namespace
}  // namespace halvex::test
