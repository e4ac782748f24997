#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch/TerminalDbFixture.h"
#include "batch/db/Database.h"
#include "e2e/HostedServerFixture.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

const std::string kFs = "\\u001c";  // FS as the journal writes it

// The batch close against halvex-hostsim: the server's sales are authorised by the
// simulator, the close uploads them to its settlement host, and the server's database and
// the simulator's journal show what happened.
class SettlementTest : public HostedServerTest {
protected:
    void StartServer(const std::vector<std::string>& simSwitches = {}) {
        StartAll(simSwitches);
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }

    // The payloads of the journal's settlement records (header, details, trailer) in order.
    std::vector<std::string> SettlementPayloads() const {
        std::vector<std::string> payloads;
        for (const char* kind : {"InitiateSession", "SessionTransaction"}) {
            for (const std::string& line : sim_->JournalLines(kind)) {
                const size_t start = line.find("\"payload\":\"") + 11;
                payloads.push_back(std::to_string(Sequence(line)) + " " +
                                   line.substr(start, line.find("\",\"", start) - start));
            }
        }
        std::sort(payloads.begin(), payloads.end(), [](const std::string& a, const std::string& b) {
            return std::stoll(a) < std::stoll(b);
        });
        for (std::string& p : payloads) p.erase(0, p.find(' ') + 1);
        return payloads;
    }

    static long long Sequence(const std::string& line) {
        const size_t at = line.find("\"seq\":");
        return at == std::string::npos ? 0 : std::stoll(line.substr(at + 6));
    }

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

    // Waits (10 s at most) until the count of kept reversals is `count`.
    bool WaitForKept(const std::string& count) {
        for (int i = 0; i < 500; ++i) {
            if (Query("SELECT count(*) AS [N] FROM STORE_AND_FORWARD", "N") == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string OpenItems() { return Query("SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1", "N"); }

    std::string Sale(const char* amount) { return Pos(Keyed("Sale", amount)); }
};

TEST_F(SettlementTest, ThreeItemsGoAsHeaderTwoDetailMessagesAndTrailerAndCloseTheBatch) {
    StartServer();
    for (const char* amount : {"10.00", "2.40", "0.05"}) {
        const std::string s = Sale(amount);
        ASSERT_NE(s.find("<CmdStatus>Approved</CmdStatus>"), std::string::npos) << s;
    }
    const std::string answer = Pos(Admin("BatchClose"));
    EXPECT_NE(answer.find("Batch Closed."), std::string::npos) << answer;
    EXPECT_EQ(Element(answer, "BatchNo"), "001");
    EXPECT_EQ(Element(answer, "BatchItemCount"), "3");
    EXPECT_EQ(Element(answer, "NetBatchTotal"), "12.45");
    EXPECT_EQ(Element(answer, "ControlNo"), "OK000001");  // the answer after "0" FS

    const std::vector<std::string> sent = SettlementPayloads();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].rfind("E.", 0), 0u);  // merchant and terminal masked by the journal
    EXPECT_TRUE(sent[0].ends_with("0001" + kFs + "@@@@" + kFs + "98")) << sent[0];
    EXPECT_EQ(sent[1].rfind("B.95" + kFs, 0), 0u);
    EXPECT_NE(sent[1].find(kFs + "1" + kFs), std::string::npos);  // record numbers 1 and 2
    EXPECT_NE(sent[1].find(kFs + "2" + kFs), std::string::npos);
    EXPECT_NE(sent[2].find(kFs + "3" + kFs), std::string::npos);
    EXPECT_EQ(sent[3], "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "003" + kFs + "00001245");

    EXPECT_EQ(OpenItems(), "0");
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH WHERE FreeText = 'Record Closed' AND eExpiration = 'XXXX' "
                    "AND eAccount LIKE 'XXXX%' AND Status = 'X'",
                    "N"),
              "3");
    const std::string next = Pos(Admin("BatchSummary"));
    EXPECT_EQ(Element(next, "BatchNo"), "002") << next;
}

TEST_F(SettlementTest, ReturnCountsAgainstTheSaleAndBatch999IsFollowedBy1) {
    StartAll({});
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(server_->Stop(), 0);
    {
        mvCDatabase db;
        ASSERT_TRUE(db.Open(server_->DatabaseFile()));
        db.ExecuteSQL("INSERT INTO BATCH (BatchNo, IsOpen, IsHeld, Status, PurchaseAmount) VALUES ('998', 0, 0, 'X', 1)");
    }
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    ASSERT_NE(Pos(Keyed("Return", "4.00")).find("Approved"), std::string::npos);

    const std::string answer = Pos(Admin("BatchClose"));
    EXPECT_EQ(Element(answer, "NetBatchTotal"), "6.00") << answer;
    EXPECT_EQ(Element(answer, "BatchNo"), "999");
    EXPECT_EQ(SettlementPayloads().back(), "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "002" + kFs + "00000600");
    EXPECT_EQ(Element(Pos(Admin("BatchSummary")), "BatchNo"), "001");
}

TEST_F(SettlementTest, VoidedSaleIsReversedAtTheHostAndNeverUploaded) {
    StartServer();
    const std::string sale = Sale("10.00");
    ASSERT_NE(sale.find("Approved"), std::string::npos);
    ASSERT_NE(Sale("7.00").find("Approved"), std::string::npos);
    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    voidSale.push_back("AuthCode=" + Element(sale, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal (on Attempt# 1)", 20000)) << server_->Logs();

    EXPECT_EQ(ReversalsReceived(), 1u);
    EXPECT_NE(server_->Logs().find("-- because Voided Transaction"), std::string::npos);

    const std::string answer = Pos(Admin("BatchClose"));
    EXPECT_EQ(Element(answer, "BatchItemCount"), "1") << answer;
    EXPECT_EQ(SettlementPayloads().back(), "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "001" + kFs + "00000700");
    EXPECT_EQ(Query("SELECT Status FROM BATCH WHERE PurchaseAmount = 10", "Status"), "V");
}

struct DoubtfulAnswer {
    const char* name;
    const char* fault;     // the simulator's --settle-fault
    const char* expected;  // a text of the first close's answer
};

const DoubtfulAnswer kDoubtfulAnswers[] = {
    {"RefusedDetail", "refuse-detail", "DETAIL REFUSED"},
    {"LostTrailerAnswer", "lose-trailer", "<CmdStatus>"},
    {"ShortAnswer", "short-answer", "<CmdStatus>"},
    {"GarbledAnswer", "garbled-answer", "<CmdStatus>"},
    {"MissingControlNumber", "no-control-number", "<CmdStatus>"},
    {"AnswerToAnotherSession", "other-session", "<CmdStatus>"},
};

class DoubtfulSettlementTest : public SettlementTest, public testing::WithParamInterface<DoubtfulAnswer> {};

// Nothing is closed on a doubtful answer; the next close starts again from the first item.
TEST_P(DoubtfulSettlementTest, LeavesEveryItemOpenAndTheNextCloseSettlesAll) {
    StartServer({"--settle-fault", GetParam().fault});
    for (const char* amount : {"10.00", "2.40", "0.05"}) ASSERT_NE(Sale(amount).find("Approved"), std::string::npos);

    const std::string first = Pos(Admin("BatchClose"));
    EXPECT_NE(first.find(GetParam().expected), std::string::npos) << first;
    EXPECT_EQ(first.find("Batch Closed."), std::string::npos) << first;
    EXPECT_EQ(OpenItems(), "3");
    EXPECT_EQ(Element(Pos(Admin("BatchSummary")), "BatchNo"), "001");

    const size_t before = SettlementPayloads().size();
    const std::string second = Pos(Admin("BatchClose"));
    EXPECT_NE(second.find("Batch Closed."), std::string::npos) << second << server_->Logs();
    EXPECT_EQ(Element(second, "BatchItemCount"), "3");
    EXPECT_EQ(Element(second, "BatchNo"), "001");
    const std::vector<std::string> sent = SettlementPayloads();
    ASSERT_EQ(sent.size(), before + 4);
    EXPECT_EQ(sent[before].rfind("E.", 0), 0u);
    EXPECT_EQ(OpenItems(), "0");
}

INSTANTIATE_TEST_SUITE_P(Answers, DoubtfulSettlementTest, testing::ValuesIn(kDoubtfulAnswers), CaseName());

TEST_F(SettlementTest, DatabaseRefusingTheCloseRecordsTheCriticalStopAndLoginsGet2022) {
    StartServer();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    {
        mvCDatabase db;
        ASSERT_TRUE(db.Open(server_->DatabaseFile()));
        db.ExecuteSQL("CREATE TRIGGER RefuseClose BEFORE UPDATE ON BATCH WHEN NEW.IsOpen = 0 "
                      "BEGIN SELECT RAISE(ABORT, 'close refused for the test'); END");
    }
    Pos(Admin("BatchClose"));
    ASSERT_TRUE(server_->WaitForLog("Database Error During Blanket Batch Attempting to Set Critical Stop Trigger"))
        << server_->Logs();
    EXPECT_TRUE(std::filesystem::exists(server_->Directory().Path() / "CriticalInfo.Dat"));
    EXPECT_NE(Pos(Admin("BatchSummary")).find("2022"), std::string::npos);
}

TEST_F(SettlementTest, ReversalUnfinishedAtACrashIsSentAfterTheRestart) {
    StartServer();
    const std::string sale = Sale("10.00");
    ASSERT_NE(sale.find("Approved"), std::string::npos);
    sim_->Pause();  // the reversal's connection will hang

    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    voidSale.push_back("AuthCode=" + Element(sale, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);
    ASSERT_TRUE(WaitForKept("1")) << server_->Logs();
    server_->Kill();
    sim_->Resume();
    EXPECT_EQ(server_->Logs().find("Completed Reversal"), std::string::npos);

    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal (on Attempt# 1)", 20000)) << server_->Logs();
    EXPECT_NE(server_->Logs().find("-- because PendingAtLastStop"), std::string::npos);
    EXPECT_EQ(ReversalsReceived(), 1u);
    EXPECT_TRUE(WaitForKept("0"));
}

}  // namespace
}  // namespace halvex::test
