#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/TranCodes.h"
#include "host/HostSimFixture.h"
#include "support/CaseName.h"
#include "support/TlsTestServer.h"
#include "workers/CardnetProcessor.h"
#include "workers/StandInWriter.h"

namespace halvex::test {
namespace {

// The host worker with the built-in pair (parameter 10 "Y") both pointing at one simulator
// host, 127.0.0.1: one transaction is queued and followed until its exchange has ended.
class HostExchangeTest : public HostSimFixture {
protected:
    static constexpr int kWaitSteps = 1200;  // of 50 ms: beyond the 35 s reply budget

    void StartWorker(const std::vector<std::string>& switches) {
        StartSimulator(switches);
        SetParameters({{10, "Y"}, {14, "0"}});
        services_.settings.datawireHost1 = services_.settings.datawireHost2 = "127.0.0.1";
        worker_ = std::make_unique<CCardnetProcessor>(context_);
        ASSERT_TRUE(worker_->Start());
    }
    void TearDown() override {
        if (worker_) worker_->Stop();
        HostSimFixture::TearDown();
    }

    // The entry once it has left the host worker's hands (status 3, 4 or 7).
    CTransaction Exchange(const char* cents, int tranCode) {
        CTransaction t = Sale(cents, tranCode);
        t.kind = kKindParsed;
        t.status = kStatusQueued;
        t.clientAddress = "10.0.0.1:1";
        context_.queue.Add(t);
        uint64_t seen = context_.queue.ChangeCount();
        for (int i = 0; i < kWaitSteps; ++i) {
            context_.queue.Find(t.queueId, t);
            if (IsSessionResult(t) || (t.status == kStatusApproved && t.storeRowId == 0)) break;
            seen = context_.queue.WaitForChange(seen, 50);
        }
        return t;
    }

    StandInWriter reversals_{context_.queue};
    std::unique_ptr<CCardnetProcessor> worker_;
};

// A sale whose outcome the host may know while the server does not is marked in doubt (to be
// reversed); one the host surely refused is not.
struct DoubtCase {
    const char* name;
    const char* cents;
    int tranCode;
    int32_t status;
    std::vector<std::string> reversals;
};

const DoubtCase kDoubtCases[] = {
    {"DebitApproved", "1000", kTranDebitSale, kStatusApproved, {}},
    {"DebitConnectionClosedWithoutReply", "1099", kTranDebitSale, kStatusHostError, {"17 HostTimeoutOnResponse"}},
    {"DebitDatawireTimeout", "1092", kTranDebitSale, kStatusHostError, {"17 of specific error from datawire."}},
    {"DebitHostReturnCode", "1093", kTranDebitSale, kStatusHostError, {}},
    {"DebitHttpError", "1094", kTranDebitSale, kStatusHostError, {"17 HostTimeoutOnResponse"}},
    {"CreditSaleWithoutReply", "1099", kTranSale, kStatusHostError, {"1 HostTimeoutOnResponse"}},
};

class DebitDoubtTest : public HostExchangeTest, public ::testing::WithParamInterface<DoubtCase> {};

TEST_P(DebitDoubtTest, OnlySalesInDoubtAreMarkedForReversal) {
    const DoubtCase& c = GetParam();
    StartWorker({});
    EXPECT_EQ(Exchange(c.cents, c.tranCode).status, c.status);
    worker_->Stop();
    EXPECT_EQ(reversals_.Reasons(), c.reversals);
}

INSTANTIATE_TEST_SUITE_P(Failures, DebitDoubtTest, ::testing::ValuesIn(kDoubtCases), CaseName());

// Approvals whose answer must not count (the simulator's rules .60 to .65): the sale is
// never approved, no approval code is kept, and it is in doubt, to be reversed.
struct UntrustedCase {
    const char* name;
    const char* cents;
};

const UntrustedCase kUntrustedCases[] = {
    {"BrokenEscape", "1060"},     {"ControlByte", "1061"}, {"OverlongApprovalCode", "1062"},
    {"ForeignClientRef", "1063"}, {"ForeignDid", "1064"},  {"ForeignMidTid", "1065"},
};

class UntrustedReplyTest : public HostExchangeTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedReplyTest, ApprovalIsRefusedAndInDoubt) {
    StartWorker({});
    const CTransaction t = Exchange(GetParam().cents, kTranSale);
    EXPECT_EQ(t.status, kStatusHostError);
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(t.hostAuthCode, "");
    EXPECT_EQ(t.hostErrorCode, 50048);
    worker_->Stop();
    EXPECT_EQ(reversals_.Reasons(), std::vector<std::string>{"1 of specific error from datawire."});
    EXPECT_EQ(sim_->JournalLines("Transaction").size(), 1u);  // refused, not sent again
}

INSTANTIATE_TEST_SUITE_P(Replies, UntrustedReplyTest, ::testing::ValuesIn(kUntrustedCases), CaseName());

// Hostile host replies, as raw bytes: every one ends the exchange with an answer (never
// stuck in status 2), and the worker goes on serving.
struct HostileCase {
    const char* name;
    std::string bytes;
};

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

std::string WithPayload(const std::string& payload) {
    return HttpReply(DatawireDocument("OK", "000", "<Payload>" + payload + "</Payload>"));
}

const HostileCase kHostileCases[] = {
    {"NotHttp", std::string("\x00\xFF garbage\r\n\r\n", 15)},
    {"HeadNeverEnds", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"},
    {"LengthBeyondTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n<Response/>"},
    {"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n<Response/>"},
    {"HugeStatus", "HTTP/1.1 99999999999999999999 OK\r\nContent-Length: 0\r\n\r\n"},
    {"BodyNotXml", HttpReply(std::string(3000, '<'))},
    {"UnclosedPayload", HttpReply(DatawireDocument("OK", "000", "<Payload>AP|1c"))},
    {"PayloadEscapesCutShort", WithPayload("|1cA|")},
    {"PayloadOnlySeparators", WithPayload("|1c|1c|1c|1c|1c|1c|1c|1c|1c|1c")},
    {"PayloadGroupLongerThanTheRecord", WithPayload("1|1cAP123456|1c|1c|1c|1c|1c|1c|1c|1cA068999999999")},
    {"PayloadBinary", WithPayload("|00|ff|1b|1c|1d|02|03")},
};

class HostileReplyTest : public HostExchangeTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReplyTest, ReplyOfAnyBytesEndsTheExchange) {
    StartWorker({"--raw-reply", "127.0.0.1=" + Hex(GetParam().bytes)});
    const CTransaction t = Exchange("1000", kTranSale);
    EXPECT_TRUE(t.status == kStatusHostError || t.status == kStatusDeclined || t.status == kStatusApproved) << t.status;
    EXPECT_FALSE(sim_->JournalLines("Transaction").empty());
    EXPECT_NE(Exchange("1000", kTranSale).status, kStatusAuthorizing);
}

INSTANTIATE_TEST_SUITE_P(Bytes, HostileReplyTest, ::testing::ValuesIn(kHostileCases), CaseName());

}  // namespace
}  // namespace halvex::test
