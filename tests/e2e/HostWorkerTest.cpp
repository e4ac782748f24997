/*
 * End-to-end tests of credit and debit requests that the real server authorises through
 * halvex-hostsim on loopback. Each test first calls StartAll to launch the simulator and build the
 * server, and the server's Start must succeed before halvex-pos sends anything through Pos.
 * Answers are checked by finding texts in what halvex-pos prints. The simulator's Transaction
 * journal shows which host received each record. The --ping-ms switches set the discovery times
 * that decide which host serves first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/HostedServerFixture.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

using HostWorkerTest = HostedServerTest;

// The amount picks the simulator's outcome. Every text in expected must appear somewhere in the
// printed answer, in any order.
struct SaleCase {
    const char* name;
    std::vector<std::string> extra;
    const char* amount;
    std::vector<const char*> expected;  // texts the answer holds
};

// With PartialAuth=Allow, the 20.50 purchase is approved for 10.25, half of what was asked.
const SaleCase kSaleCases[] = {
    {"Approved", {}, "10.00", {"<CmdStatus>Approved</CmdStatus>", "<Authorize>10.00</Authorize>"}},
    {"Declined", {}, "10.01", {"<CmdStatus>Declined</CmdStatus>", "DECLINED"}},
    {"PartialApproval",
     {"PartialAuth=Allow"},
     "20.50",
     {"<CmdStatus>Approved</CmdStatus>", "<Authorize>10.25</Authorize>"}},
    {"HostErrorIs4003", {}, "10.92", {"4003", "Response Timed Out (DataWire)"}},
};

class HostSaleTest : public HostedServerTest, public testing::WithParamInterface<SaleCase> {};

TEST_P(HostSaleTest, SaleIsAnsweredFromTheHost) {
    StartAll({});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    std::vector<std::string> fields = Keyed("Sale", GetParam().amount);
    // The extra fields go after the keyed sale fields, so they come last in the request.
    fields.insert(fields.end(), GetParam().extra.begin(), GetParam().extra.end());
    const std::string answer = Pos(fields);
    // Each expected text is searched for on its own, and a miss prints the whole answer.
    for (const char* text : GetParam().expected) EXPECT_NE(answer.find(text), std::string::npos) << answer;
    EXPECT_FALSE(sim_->JournalLines("Transaction").empty());
    const std::string logs = server_->Logs();
    EXPECT_NE(logs.find("SENDING to FDMS -> [{Truncated}] for "), std::string::npos) << logs;
    // The log keeps the outgoing record only with its truncated marker, so the full account number
    // must never appear in it.
    EXPECT_EQ(logs.find("4111111111111111"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Amounts, HostSaleTest, testing::ValuesIn(kSaleCases), CaseName());

// Requests other than a credit sale, answered from the host.
struct RequestCase {
    const char* name;
    std::vector<std::string> fields;
    std::vector<const char*> expected;
};

const RequestCase kRequestCases[] = {
    {"BalanceFromTheCardsLastDigits",
     {"TStream=Transaction", "TranType=Credit", "TranCode=Balance", "MerchantID=123456789012345", "ClientID=LANE1",
      "InvoiceNo=1002", "RefNo=1002", "AcctNo=4111111111111111", "ExpDate=1230", "Purchase=0.00"},
     {"<CmdStatus>Approved</CmdStatus>", "1111.00"}},
    {"DebitSaleWithCashBack",
     {"TStream=Transaction", "TranType=Debit", "TranCode=Sale", "MerchantID=123456789012345", "ClientID=LANE1",
      "InvoiceNo=1003", "RefNo=1003", "Track2=4111111111111111=3012101", "Purchase=20.00", "CashBack=5.00",
      "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"},
     {"<CmdStatus>Approved</CmdStatus>", "<CashBack>5.00</CashBack>", "<Authorize>25.00</Authorize>"}},
};

class HostRequestTest : public HostWorkerTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(HostRequestTest, RequestIsAnsweredFromTheHost) {
    StartAll({});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    const std::string answer = Pos(GetParam().fields);
    for (const char* text : GetParam().expected) EXPECT_NE(answer.find(text), std::string::npos) << answer;
    // Exactly one record must reach the host, so a reversal or a repeated send would fail this.
    EXPECT_EQ(sim_->JournalLines("Transaction").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostRequestTest, testing::ValuesIn(kRequestCases), CaseName());

TEST_F(HostWorkerTest, DiscoveryAtStartOrdersTheHostsAndTheFirstServes) {
    // Host .3 answers the ping in 20 ms and .2 in 80 ms, so discovery puts .3 first and it gets
    // the sale.
    StartAll({"--ping-ms", "127.0.0.2=80", "--ping-ms", "127.0.0.3=20"});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos);
    const std::vector<std::string> sent = sim_->JournalLines("Transaction");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"host\":\"127.0.0.3\""), std::string::npos) << sent[0];
}

TEST_F(HostWorkerTest, DatawireTimeoutSendsTheNextSaleToTheNextHost) {
    StartAll({"--ping-ms", "127.0.0.2=10", "--ping-ms", "127.0.0.3=20"});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    // .2 answers every transaction with a Datawire time-out twice: the cursor moves on.
    EXPECT_NE(Pos(Keyed("Sale", "10.92")).find("4003"), std::string::npos);
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos);
    // The sale in doubt is reversed besides, on whichever host the cursor shows then.
    std::vector<std::string> sales;
    for (const std::string& line : sim_->JournalLines("Transaction"))
        if (line.find("\"rule\":\"reversal\"") == std::string::npos) sales.push_back(line);
    // There are three records that are not reversals, and the last one is the 10.00 sale. It must
    // have gone to .3 because the time-outs on .2 moved the cursor.
    ASSERT_EQ(sales.size(), 3u);
    EXPECT_NE(sales[2].find("\"host\":\"127.0.0.3\""), std::string::npos) << sales[2];
}

TEST_F(HostWorkerTest, StartIsRefusedWhenDiscoveryFailsInServiceMode) {
    StartAll({"--refuse", "127.0.0.1"});
    EXPECT_FALSE(server_->Start());
    EXPECT_TRUE(server_->WaitForLog("2nd Attempt (127.0.0.1): "));
    EXPECT_TRUE(server_->WaitForLog("Interfaces Stopped."));
}

}  // namespace
}  // namespace halvex::test
