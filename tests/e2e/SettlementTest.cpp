/*
 * End-to-end tests of the batch close run against halvex-hostsim. Each test starts the simulator
 * and server through the fixture and drives lanes with Pos messages (sales, returns, voids,
 * BatchClose, BatchSummary). It then checks the answer's XML elements, the simulator's journal of
 * settlement records, and the server's BATCH and SETTLEMENT tables. Refusals, doubt and critical
 * stops are produced by simulator fault switches, a trigger or lock taken on the database file,
 * kills, SIGHUP reloads and the offline --settlement command. Tests touch the database file only
 * once the server has been started.
 */
#include <gtest/gtest.h>
#include <signal.h>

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
#include "support/HttpExchange.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// The separator appears in JSON-escaped form because SettlementPayloads copies payloads straight
// out of the journal's JSON lines without unescaping them, so every expected payload below joins
// fields with this text.
const std::string kFs = "\\u001c";  // FS as the journal writes it

// The batch close against halvex-hostsim: the server's sales are authorised by the
// simulator, the close uploads them to its settlement host, and the server's database and
// the simulator's journal show what happened.
class SettlementTest : public HostedServerTest {
protected:
    // An ASSERT inside this helper returns only from the helper, so a failed start still lets the
    // calling test go on to its own checks.
    void StartServer(const std::vector<std::string>& simSwitches = {}) {
        StartAll(simSwitches);
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }

    // The payloads of the journal's settlement records (header, details, trailer) in order.
    std::vector<std::string> SettlementPayloads() const {
        // Each payload is prefixed with its journal seq so that both record kinds can be merged
        // into one list.
        std::vector<std::string> payloads;
        // Headers and trailers are journaled under one kind and details under the other, so both
        // kinds are read and then merged by seq.
        for (const char* kind : {"InitiateSession", "SessionTransaction"}) {
            for (const std::string& line : sim_->JournalLines(kind)) {
                // 11 is the length of the "payload":" key text, so start points at the payload's
                // first character.
                const size_t start = line.find("\"payload\":\"") + 11;
                // The payload runs up to the next "," field boundary; for example a line "seq":7 …
                // "payload":"B.99…","x" becomes "7 B.99…".
                payloads.push_back(std::to_string(Sequence(line)) + " " +
                                   line.substr(start, line.find("\",\"", start) - start));
            }
        }
        // std::stoll reads only the leading digits before the space, so the sort is numeric: seq
        // 10 comes after seq 9, which a string sort would get wrong.
        std::sort(payloads.begin(), payloads.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        // Only the first space is removed, so spaces inside a payload survive.
        for (std::string& p : payloads) p.erase(0, p.find(' ') + 1);
        return payloads;
    }

    // 6 is the length of "seq":, and stoll stops at the following comma. A line without a seq gets
    // 0 and sorts first.
    static long long Sequence(const std::string& line) {
        const size_t at = line.find("\"seq\":");
        return at == std::string::npos ? 0 : std::stoll(line.substr(at + 6));
    }

    // From now on the database refuses to close any item (another program's trigger).
    void RefuseTheClose() {
        // A second connection to the server's database file installs the trigger. It stays in the
        // file, so it outlives reloads and restarts until it is dropped.
        mvCDatabase db;
        ASSERT_TRUE(db.Open(server_->DatabaseFile()));
        // Only updates that set IsOpen to 0 abort; other updates to BATCH and all inserts still
        // succeed, so sales go on being recorded.
        db.ExecuteSQL(
            "CREATE TRIGGER RefuseClose BEFORE UPDATE ON BATCH WHEN NEW.IsOpen = 0 "
            "BEGIN SELECT RAISE(ABORT, 'close refused for the test'); END");
    }

    // Query returns text, so counts compare as strings such as "0".
    std::string OpenItems() { return Query("SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1", "N"); }

    std::string Sale(const char* amount) { return Pos(Keyed("Sale", amount)); }
};

// The three sales give 10.00 + 2.40 + 0.05 = 12.45 net over 3 items.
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

    // Four records are expected: one header, two detail messages carrying items 1–2 and item 3,
    // and one trailer.
    const std::vector<std::string> sent = SettlementPayloads();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].rfind("E.", 0), 0u);  // merchant and terminal masked by the journal
    EXPECT_TRUE(sent[0].ends_with("0001" + kFs + "@@@@" + kFs + "98")) << sent[0];
    EXPECT_EQ(sent[1].rfind("B.95" + kFs, 0), 0u);
    EXPECT_NE(sent[1].find(kFs + "1" + kFs), std::string::npos);  // record numbers 1 and 2
    EXPECT_NE(sent[1].find(kFs + "2" + kFs), std::string::npos);
    EXPECT_NE(sent[2].find(kFs + "3" + kFs), std::string::npos);
    // The trailer carries the item count 003 and the net 12.45 as cents zero-padded to eight
    // digits, 00001245.
    EXPECT_EQ(sent[3], "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "003" + kFs + "00001245");

    // A settled item is closed, masked (expiration XXXX, account prefixed XXXX, status X) and
    // stamped with a post date and time.
    EXPECT_EQ(OpenItems(), "0");
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH WHERE FreeText = 'Record Closed' AND eExpiration = 'XXXX' "
                    "AND eAccount LIKE 'XXXX%' AND Status = 'X'",
                    "N"),
              "3");
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH WHERE PostDate IS NOT NULL AND PostTime IS NOT NULL", "N"), "3");
    EXPECT_EQ(Query("SELECT State FROM SETTLEMENT", "State"), "Settled");
    // After a successful close the next batch number moves on, here from 001 to 002.
    const std::string next = Pos(Admin("BatchSummary"));
    EXPECT_EQ(Element(next, "BatchNo"), "002") << next;
}

TEST_F(SettlementTest, ReturnCountsAgainstTheSaleAndBatch999IsFollowedBy1) {
    // The server is started and stopped once so that its database file exists before a row is
    // inserted directly.
    StartAll({});
    ASSERT_TRUE(server_->Start());
    ASSERT_EQ(server_->Stop(), 0);
    {
        mvCDatabase db;
        ASSERT_TRUE(db.Open(server_->DatabaseFile()));
        // A closed row numbered 998 makes the next batch 999.
        db.ExecuteSQL(
            "INSERT INTO BATCH (BatchNo, IsOpen, IsHeld, Status, PurchaseAmount) VALUES ('998', 0, 0, 'X', 1)");
    }
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    // The return counts as an item against the sale: 2 items and net 10.00 − 4.00 = 6.00, sent as
    // 00000600.
    ASSERT_NE(Pos(Keyed("Return", "4.00")).find("Approved"), std::string::npos);

    const std::string answer = Pos(Admin("BatchClose"));
    EXPECT_EQ(Element(answer, "NetBatchTotal"), "6.00") << answer;
    EXPECT_EQ(Element(answer, "BatchNo"), "999");
    EXPECT_EQ(SettlementPayloads().back(), "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "002" + kFs + "00000600");
    // After batch 999 the numbering wraps to 001.
    EXPECT_EQ(Element(Pos(Admin("BatchSummary")), "BatchNo"), "001");
}

TEST_F(SettlementTest, VoidedSaleIsReversedAtTheHostAndNeverUploaded) {
    StartServer();
    const std::string sale = Sale("10.00");
    ASSERT_NE(sale.find("Approved"), std::string::npos);
    ASSERT_NE(Sale("7.00").find("Approved"), std::string::npos);
    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    // The void names the sale it cancels by the sale's AuthCode.
    voidSale.push_back("AuthCode=" + Element(sale, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);
    // The reversal to the host goes out on its own, so the test waits up to 20 s for the log line
    // before counting.
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal (on Attempt# 1)", 20000)) << server_->Logs();

    EXPECT_EQ(ReversalsReceived(), 1u);
    EXPECT_NE(server_->Logs().find("-- because Voided Transaction"), std::string::npos);

    const std::string answer = Pos(Admin("BatchClose"));
    // Only the 7.00 sale is uploaded; the voided row stays in BATCH with status V.
    EXPECT_EQ(Element(answer, "BatchItemCount"), "1") << answer;
    EXPECT_EQ(SettlementPayloads().back(), "B.99" + kFs + "@@A`" + kFs + "99" + kFs + "001" + kFs + "00000700");
    EXPECT_EQ(Query("SELECT Status FROM BATCH WHERE PurchaseAmount = 10", "Status"), "V");
}

// A refused detail: the host settled nothing, the trailer never left; the next close
// starts again from the first item.
TEST_F(SettlementTest, RefusedDetailLeavesEveryItemOpenAndTheNextCloseSettlesAll) {
    // The simulator refuses a detail record, so the trailer is never sent and the host settles
    // nothing.
    StartServer({"--settle-fault", "refuse-detail"});
    for (const char* amount : {"10.00", "2.40", "0.05"}) ASSERT_NE(Sale(amount).find("Approved"), std::string::npos);

    const std::string first = Pos(Admin("BatchClose"));
    EXPECT_NE(first.find("DETAIL REFUSED"), std::string::npos) << first;
    EXPECT_EQ(first.find("Batch Closed."), std::string::npos) << first;
    EXPECT_EQ(OpenItems(), "3");
    // The refused close does not use up the batch number.
    EXPECT_EQ(Element(Pos(Admin("BatchSummary")), "BatchNo"), "001");

    // Records from the refused attempt stay in the journal, so later indexes start at this count.
    const size_t before = SettlementPayloads().size();
    const std::string second = Pos(Admin("BatchClose"));
    EXPECT_NE(second.find("Batch Closed."), std::string::npos) << second << server_->Logs();
    EXPECT_EQ(Element(second, "BatchItemCount"), "3");
    EXPECT_EQ(Element(second, "BatchNo"), "001");
    const std::vector<std::string> sent = SettlementPayloads();
    // The retry sends a complete new upload of four records, beginning with a fresh header,
    // because it starts again from the first item.
    ASSERT_EQ(sent.size(), before + 4);
    EXPECT_EQ(sent[before].rfind("E.", 0), 0u);
    EXPECT_EQ(OpenItems(), "0");
}

// One doubtful-answer case. name identifies the case, and fault is the simulator switch value that
// spoils the trailer's answer.
struct DoubtfulAnswer {
    const char* name;
    const char* fault;  // the simulator's --settle-fault on the trailer
};

// Every case leaves the trailer sent with no usable answer, so all must end in doubt in the same
// way.
const DoubtfulAnswer kDoubtfulAnswers[] = {
    {"LostTrailerAnswer", "lose-trailer"},       {"ShortAnswer", "short-answer"},
    {"GarbledAnswer", "garbled-answer"},         {"MissingControlNumber", "no-control-number"},
    {"AnswerToAnotherSession", "other-session"},
};

class DoubtfulSettlementTest : public SettlementTest, public testing::WithParamInterface<DoubtfulAnswer> {};

// The trailer left and its outcome is unknown: the batch stays open and in doubt, and no
// later close uploads anything until the operator has resolved it.
TEST_P(DoubtfulSettlementTest, LeavesTheBatchInDoubtAndNeverUploadsItAgain) {
    StartServer({"--settle-fault", GetParam().fault});
    for (const char* amount : {"10.00", "2.40", "0.05"}) ASSERT_NE(Sale(amount).find("Approved"), std::string::npos);

    const std::string first = Pos(Admin("BatchClose"));
    // The message carries the batch number, the item count and the net 10.00 + 2.40 + 0.05 =
    // 12.45.
    EXPECT_NE(first.find("Settlement In Doubt: Batch 001, 3 Items, Net 12.45"), std::string::npos) << first;
    EXPECT_NE(first.find("4003"), std::string::npos) << first;
    EXPECT_EQ(first.find("Batch Closed."), std::string::npos) << first;
    EXPECT_EQ(OpenItems(), "3");
    const size_t sent = SettlementPayloads().size();
    // All four records, trailer included, were sent once.
    EXPECT_EQ(sent, 4u);

    ASSERT_NE(Sale("1.00").find("Approved"), std::string::npos) << "lanes go on selling";
    const std::string second = Pos(Admin("BatchClose"));
    EXPECT_NE(second.find("Must Be Confirmed With The Processor"), std::string::npos) << second;
    EXPECT_EQ(SettlementPayloads().size(), sent) << "nothing uploaded again";
    // The three items in doubt stay open beside the new 1.00 sale, which gives 4, and the second
    // close sends nothing.
    EXPECT_EQ(OpenItems(), "4");
}

INSTANTIATE_TEST_SUITE_P(Answers, DoubtfulSettlementTest, testing::ValuesIn(kDoubtfulAnswers), CaseName());

// A server killed with a settlement in doubt finds it in doubt again; the operator's
// "accepted" closes exactly the uploaded items, and the sale made since goes with the
// next batch.
TEST_F(SettlementTest, InDoubtSurvivesAKillAndTheOperatorsAcceptanceClosesExactlyTheUpload) {
    // The status page listens on a free loopback port given to the server through the third
    // StartAll argument.
    const int statusPort = FreeLoopbackPort();
    StartAll({"--settle-fault", "lose-trailer"}, {}, "status_port = " + std::to_string(statusPort) + "\n");
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    for (const char* amount : {"10.00", "2.40"}) ASSERT_NE(Sale(amount).find("Approved"), std::string::npos);
    ASSERT_NE(Pos(Admin("BatchClose")).find("Settlement In Doubt"), std::string::npos);
    // A kill gives no orderly shutdown, so the doubt must be found again from what was stored.
    server_->Kill();

    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_NE(Sale("7.00").find("Approved"), std::string::npos);
    // The doubt still names only the two uploaded items (10.00 + 2.40 = 12.40); the 7.00 sale made
    // after the restart is not part of it.
    EXPECT_NE(Pos(Admin("BatchClose")).find("Settlement In Doubt: Batch 001, 2 Items, Net 12.40"), std::string::npos);
    const HttpAnswer health = HttpGet(statusPort, "/healthz");
    // Doubt leaves the server serving, so health answers 200 with a degraded text rather than an
    // error status.
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.body.find("degraded: Settlement in doubt: batch 001, 2 items, net 12.40"), std::string::npos)
        << health.body;
    EXPECT_NE(HttpGet(statusPort, "/metrics").body.find("\nhalvex_settlement_in_doubt 1\n"), std::string::npos);

    std::string output, errors;
    // The offline resolution must refuse, with exit code 2, while the server is running.
    EXPECT_EQ(RunProgram(BuiltProgram("halvex-server"), {"--settlement", "accepted"}, server_->Directory().Path(),
                         &output, &errors),
              2)
        << "refused while the server runs: " << output << errors;
    ASSERT_EQ(server_->Stop(), 0);
    EXPECT_EQ(RunProgram(BuiltProgram("halvex-server"), {"--settlement", "accepted"}, server_->Directory().Path(),
                         &output, &errors),
              0)
        << output << errors;
    EXPECT_NE(output.find("resolved by the operator as accepted"), std::string::npos) << output;
    EXPECT_NE(server_->Logs().find("resolved by the operator as accepted"), std::string::npos) << "and logged";
    // Acceptance closes exactly the two uploaded items; the 7.00 sale stays open for the next
    // batch.
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 0 AND PostDate IS NOT NULL AND "
                    "PostTime IS NOT NULL AND FreeText = 'Record Closed'",
                    "N"),
              "2");
    EXPECT_EQ(Query("SELECT PurchaseAmount FROM BATCH WHERE IsOpen = 1", "PurchaseAmount"), "7.00");

    ASSERT_TRUE(server_->Start()) << server_->Logs();
    const size_t before = SettlementPayloads().size();
    const std::string next = Pos(Admin("BatchClose"));
    EXPECT_NE(next.find("Batch Closed."), std::string::npos) << next << server_->Logs();
    EXPECT_EQ(Element(next, "BatchNo"), "002") << "a batch number is settled once";
    EXPECT_EQ(Element(next, "BatchItemCount"), "1");
    // The next close goes as batch 002 with one item: a header, one detail and a trailer, which
    // makes three new records.
    EXPECT_EQ(SettlementPayloads().size(), before + 3);
}

// The upload cannot be journaled while another process holds the database: nothing goes
// to the host and the lane is not told the batch closed.
TEST_F(SettlementTest, ALockedDatabaseAtTheCloseSendsNothing) {
    StartServer();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    mvCDatabase holder;
    ASSERT_TRUE(holder.Open(server_->DatabaseFile()));
    // An exclusive transaction on another connection keeps the server from writing the upload's
    // journal for as long as the close runs.
    holder.ExecuteSQL("BEGIN EXCLUSIVE");
    const std::string answer = Pos(Admin("BatchClose"));
    // The lock is released before the checks so that Query can read the file.
    holder.ExecuteSQL("ROLLBACK");
    EXPECT_EQ(answer.find("Batch Closed."), std::string::npos) << answer;
    // The answer must carry 1500, and the journal must stay empty.
    EXPECT_NE(answer.find("1500"), std::string::npos) << answer;
    EXPECT_TRUE(SettlementPayloads().empty());
    EXPECT_EQ(OpenItems(), "1");
}

// The host accepted but the database refuses the close: in doubt, a critical stop, and the
// lane that is still logged in can sell and close no more.
TEST_F(SettlementTest, CloseRefusedAfterTheHostAcceptedStopsTheLoggedInLane) {
    StartServer();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    RefuseTheClose();
    // A single Pos call carries three messages joined by "+": the close, then a sale, then another
    // close, all in one logged-in session.
    std::vector<std::string> session = Admin("BatchClose");
    session.push_back("+");
    for (const std::string& field : Keyed("Sale", "3.00")) session.push_back(field);
    session.push_back("+");
    for (const std::string& field : Admin("BatchClose")) session.push_back(field);
    const std::string answers = Pos(session);
    EXPECT_EQ(answers.find("Batch Closed."), std::string::npos) << answers;
    EXPECT_NE(answers.find("Settlement In Doubt"), std::string::npos) << answers;
    // Every occurrence in the combined answers is counted; two critical stops are expected.
    size_t stops = 0;
    for (size_t at = answers.find("Critical Stop Condition Detected"); at != std::string::npos;
         at = answers.find("Critical Stop Condition Detected", at + 1))
        ++stops;
    EXPECT_EQ(stops, 2u) << answers;
    // One upload is a header, one detail and a trailer, so three records show the second close
    // sent nothing.
    EXPECT_EQ(SettlementPayloads().size(), 3u) << "one upload only";
    EXPECT_EQ(OpenItems(), "1");
    EXPECT_TRUE(std::filesystem::exists(server_->Directory().Path() / "CriticalInfo.Dat"));
}

// A critical stop stands across a reload that its file refuses, and is shown there with
// the batch still open; once the file is removed, a reload serves the lanes again.
TEST_F(SettlementTest, CriticalStopIsShownWhileItRefusesStartsAndClearsWithTheFileAndAReload) {
    const int statusPort = FreeLoopbackPort();
    // A free status port is used here too, so health and metrics can be read across the reloads.
    StartAll({}, {}, "status_port = " + std::to_string(statusPort) + "\n");
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    RefuseTheClose();
    ASSERT_NE(Pos(Admin("BatchClose")).find("Settlement In Doubt"), std::string::npos);
    // Waits (30 s at most) for a log text written after `from`.
    const auto waitForLogAfter = [&](const std::string& text, size_t from) {
        // 1500 polls of 20 ms give the 30 s limit. Searching from `from` ignores lines logged
        // before the signal.
        for (int i = 0; i < 1500; ++i) {
            if (server_->Logs().find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    size_t from = server_->Logs().size();
    ASSERT_EQ(::kill(server_->Pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLogAfter("Interfaces Stopped.", from));
    // The search then continues from the stop itself, so the refusal must be logged after it.
    from = server_->Logs().find("Interfaces Stopped.", from);
    ASSERT_TRUE(waitForLogAfter("close refused for the test", from)) << "the start is refused with the stop's reason";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the status page's one-second reading
    const HttpAnswer health = HttpGet(statusPort, "/healthz");
    // With the stop recorded the server reports itself unavailable with 503, and the metrics still
    // count the one open item.
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(health.body.find("Critical stop recorded"), std::string::npos) << health.body;
    const std::string metrics = HttpGet(statusPort, "/metrics").body;
    EXPECT_NE(metrics.find("\nhalvex_critical_stop 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nhalvex_batch_items 1\n"), std::string::npos) << metrics;

    // Removing the stop's file is what lets the next reload start the lanes again; the trigger is
    // still there, but a sale does not close anything.
    std::filesystem::remove(server_->Directory().Path() / "CriticalInfo.Dat");
    from = server_->Logs().size();
    ASSERT_EQ(::kill(server_->Pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLogAfter("Interfaces initialized successfully.", from)) << server_->Logs();
    const std::string sale = Sale("2.00");
    EXPECT_NE(sale.find("Approved"), std::string::npos) << sale;
    EXPECT_EQ(HttpGet(statusPort, "/healthz").status, 200);
}

TEST_F(SettlementTest, DatabaseRefusingTheCloseRecordsTheCriticalStopAndLoginsGet2022) {
    StartServer();
    ASSERT_NE(Sale("10.00").find("Approved"), std::string::npos);
    RefuseTheClose();
    // The answer to this close is not checked here; only the critical-stop effects that follow it
    // are.
    Pos(Admin("BatchClose"));
    ASSERT_TRUE(server_->WaitForLog("Database Error During Blanket Batch Attempting to Set Critical Stop Trigger"))
        << server_->Logs();
    EXPECT_TRUE(std::filesystem::exists(server_->Directory().Path() / "CriticalInfo.Dat"));
    // A later admin request on the lane is answered with 2022 while the stop stands.
    EXPECT_NE(Pos(Admin("BatchSummary")).find("2022"), std::string::npos);
}

TEST_F(SettlementTest, ReversalUnfinishedAtACrashIsSentAfterTheRestart) {
    StartServer();
    const std::string sale = Sale("10.00");
    ASSERT_NE(sale.find("Approved"), std::string::npos);
    // With the simulator paused, the reversal's connection hangs, so the reversal is still
    // unfinished when the server is killed.
    sim_->Pause();  // the reversal's connection will hang

    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    voidSale.push_back("AuthCode=" + Element(sale, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);
    // The test waits until WaitForKept reports "1" before the kill.
    ASSERT_TRUE(WaitForKept("1")) << server_->Logs();
    server_->Kill();
    sim_->Resume();
    // No reversal completed before the kill.
    EXPECT_EQ(server_->Logs().find("Completed Reversal"), std::string::npos);

    ASSERT_TRUE(server_->Start()) << server_->Logs();
    // After the restart the reversal is sent on its first attempt, with PendingAtLastStop as its
    // reason.
    ASSERT_TRUE(server_->WaitForLog("Completed Reversal (on Attempt# 1)", 20000)) << server_->Logs();
    EXPECT_NE(server_->Logs().find("-- because PendingAtLastStop"), std::string::npos);
    // The simulator receives exactly one reversal in total, and WaitForKept must then reach "0".
    EXPECT_EQ(ReversalsReceived(), 1u);
    EXPECT_TRUE(WaitForKept("0"));
}

}  // namespace
}  // namespace halvex::test
