#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MonitorEvents.h"
#include "base/config/Settings.h"
#include "core/TranCodes.h"
#include "host/HostFixture.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "workers/CardnetProcessor.h"
#include "workers/DialHandOff.h"
#include "workers/StandInWriter.h"

namespace halvex::test {
namespace {

// The host worker on the fixture's queue with the built-in hosts (parameter 10 "Y") on a
// loopback port where nobody listens: every host transaction fails at once. A stand-in keeps
// the intents the sales ask for.
class CardnetProcessorTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Parameter 10 Y selects the built-in hosts. 14 and 18 are set for every test, and the
        // dial tests override 14.
        SetParameters({{10, "Y"}, {14, "0"}, {18, "3"}});
        // Both host names and the port are set before any worker starts; nothing listens on the
        // free port, so connections are refused at once.
        services_.settings.datawireHost1 = services_.settings.datawireHost2 = "127.0.0.1";
        services_.settings.datawirePort = FreeLoopbackPort();
    }

    // Each call queues the same card and amounts; only the code, client address and kind differ.
    // Add fills in t.queueId, which is returned.
    int32_t Queue(int tranCode, const char* client, uint32_t kind = kKindParsed) {
        CTransaction t;
        t.tranCodeId = tranCode;
        t.kind = kind;
        t.status = kStatusQueued;
        t.clientAddress = client;
        t.cardType = "VISA";
        t.account = "4111111111111111";
        t.expDate = "1230";
        t.authorizeAmount = t.purchaseAmount = "1000";
        context_.queue.Add(t);
        return t.queueId;
    }
    int32_t StatusOf(int32_t id) {
        CTransaction t;
        // -1 means the entry is no longer in the queue.
        return context_.queue.Find(id, t) ? t.status : -1;
    }
    bool WaitForStatus(int32_t id, int32_t status) {
        uint64_t seen = context_.queue.ChangeCount();
        // Up to 200 waits of 50 ms, about 10 seconds. Each wait returns the newest change count,
        // which feeds the next wait so no update is missed.
        for (int i = 0; i < 200 && StatusOf(id) != status; ++i) seen = context_.queue.WaitForChange(seen, 50);
        return StatusOf(id) == status;
    }

    CHostList& hosts_ = services_.hosts;
    StandInWriter outcomes_{context_.queue};  // plays the database thread's part
};

TEST_F(CardnetProcessorTest, AbortCancelsOnlyItsClientsQueuedWork) {
    // Every entry, including the abort itself, is queued before the worker starts, so the abort
    // meets two queued transactions of its own client.
    const int32_t a1 = Queue(kTranSale, "10.0.0.1:1");
    const int32_t a2 = Queue(kTranAuthOnly, "10.0.0.1:1");
    const int32_t b = Queue(kTranSale, "10.0.0.2:1");
    // A reversal carries the address of the lane whose sale it gives back; no lane owns it.
    const int32_t reversal = Queue(kTranCreditReversal, "10.0.0.1:1");
    const int32_t abort = Queue(kTranSale, "10.0.0.1:1", kKindAbort);
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    // The other client's sale and the reversal go to the host and fail. The first client's two
    // transactions are cancelled, and the abort itself ends delivered.
    EXPECT_TRUE(WaitForStatus(b, kStatusHostError));
    EXPECT_TRUE(WaitForStatus(reversal, kStatusHostError));
    EXPECT_EQ(StatusOf(a1), kStatusCancelled);
    EXPECT_EQ(StatusOf(a2), kStatusCancelled);
    EXPECT_EQ(StatusOf(abort), kStatusDelivered);
    worker.Stop();
    // After Stop the host list holds the two configured hosts, both 127.0.0.1.
    EXPECT_EQ(hosts_.Hosts(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

// With one authorisation slot the sales go one at a time: each waits in status 1 until
// the slot of the one before frees, and none is left behind.
TEST_F(CardnetProcessorTest, OneSlotServesEverySaleInTurn) {
    // One slot for four sales from four clients; every sale must still reach the host error
    // status.
    services_.settings.maxHostThreads = 1;
    std::vector<int32_t> sales;
    for (const char* client : {"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1", "10.0.0.4:1"})
        sales.push_back(Queue(kTranSale, client));
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    for (const int32_t sale : sales) EXPECT_TRUE(WaitForStatus(sale, kStatusHostError)) << sale;
    worker.Stop();
}

TEST_F(CardnetProcessorTest, ReturnIsLeftToTheDatabaseThread) {
    // The return is queued ahead of the sale, yet it is still in status queued after the sale has
    // been handled.
    const int32_t ret = Queue(kTranReturn, "10.0.0.1:1");
    const int32_t sale = Queue(kTranSale, "10.0.0.1:1");
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(WaitForStatus(sale, kStatusHostError));
    EXPECT_EQ(StatusOf(ret), kStatusQueued);
    worker.Stop();
}

TEST_F(CardnetProcessorTest, TransactionQueuedDuringTheStopFailsWith4027) {
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    context_.shutdown.Set();  // what Stop does first
    // The sale is queued after the shutdown event, so it never reaches a host and fails with 4027.
    const int32_t late = Queue(kTranSale, "10.0.0.1:1");
    EXPECT_TRUE(WaitForStatus(late, kStatusFailed));
    CTransaction t;
    context_.queue.Find(late, t);
    EXPECT_EQ(t.returnCode, 4027);
    worker.Stop();
}

TEST_F(CardnetProcessorTest, BatchCloseAloneIsReleasedToTheDatabaseThread) {
    CTransaction close;
    close.tranCodeId = kTranBatchClose;
    close.kind = kKindExclusive;
    close.status = kStatusQueued;
    // An exclusive batch close on its own is handed on rather than sent to a host.
    context_.queue.AddExclusive(close);
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(WaitForStatus(close.queueId, kStatusExclusiveReleased));
    worker.Stop();
}

// The dial route through the queue, the test playing the dial link: it takes each entry
// in status 12 and answers it with the next status of its list (13 approved).
struct DialCase {
    const char* name;
    const char* transport;
    bool callUp;  // the dial-link-active event
    int tranCode;
    // Each answer is written when the entry reaches status 12; two answers mean the worker handed
    // the entry over a second time.
    std::vector<int32_t> answers;
    int32_t finalStatus;
    std::vector<std::string> reversals;
};

// Transport 2 dials only. Transport 1 tries Datawire first, which is refused here at once, so the
// dial route follows.
const DialCase kDialCases[] = {
    {"DialOnlyApproved", "2", false, kTranSale, {kStatusDialReplied}, kStatusApproved, {}},
    {"DatawireRefusedFallsBackToDial", "1", false, kTranSale, {kStatusDialReplied}, kStatusApproved, {}},
    {"FailureWithoutCallIsFinal", "2", false, kTranSale, {kStatusDialFailed}, kStatusHostError, {}},
    {"DebitSaleUnansweredIsReversed",
     "2",
     false,
     kTranDebitSale,
     {kStatusDialTimeout},
     kStatusHostError,
     {"17 HostTimeoutOnResponse"}},
    {"DebitSaleFailedBeforeSendingIsNotReversed",
     "2",
     false,
     kTranDebitSale,
     {kStatusDialFailed},
     kStatusHostError,
     {}},
    {"CallUpIsUsedFirstAndRetriedOnce",
     "1",
     true,
     kTranSale,
     {kStatusDialFailed, kStatusDialReplied},
     kStatusApproved,
     {}},
    // A second record of an authorisation in doubt could be approved twice: it is reversed instead.
    {"CallUpNotRetriedWhenInDoubt",
     "1",
     true,
     kTranSale,
     {kStatusDialTimeout},
     kStatusHostError,
     {"1 HostTimeoutOnResponse"}},
    {"CallUpRetriesOnlyOnce", "1", true, kTranSale, {kStatusDialFailed, kStatusDialFailed}, kStatusHostError, {}},
};

class DialRouteTest : public CardnetProcessorTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialRouteTest, DialLinkAnswersThroughTheQueue) {
    const DialCase& c = GetParam();
    SetParameters({{14, c.transport}});
    // With the dial-link-running event set, the hand-over waits for the test's answer instead of
    // failing for want of a dial link.
    context_.dialLinkRunning.Set();
    if (c.callUp) context_.dialLinkActive.Set();
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    // The entry is queued only after the worker has started.
    const int32_t id = Queue(c.tranCode, "10.0.0.1:1");
    for (int32_t answer : c.answers) {
        // Each pass waits for a fresh hand-over that has a request and no leftover reply, then
        // writes the case's next answer together with a reply text.
        ASSERT_TRUE(WaitForStatus(id, kStatusDialWaiting));
        CTransaction t;
        ASSERT_TRUE(context_.queue.Find(id, t));
        EXPECT_FALSE(t.hostRequest.empty());
        EXPECT_TRUE(t.hostResponse.empty()) << "a retry is sent without the last answer";
        t.status = answer;
        // Only status 13 counts as approved; every other answer carries a lost-carrier error text.
        t.isApproved = answer == kStatusDialReplied;
        t.hostResponse = "reply";
        t.errorText = answer == kStatusDialReplied ? "" : "Lost Carrier Waiting for Response.";
        context_.queue.Update(id, t);
    }
    ASSERT_TRUE(WaitForStatus(id, c.finalStatus));
    worker.Stop();
    // After Stop the worker adds nothing more, so the list of reasons is complete.
    EXPECT_EQ(outcomes_.Reasons(), c.reversals);
    // Every hand-over is a request going out; only the host's reply is an answer, and an
    // end without one is a note of its own.
    size_t sent = 0;
    size_t answered = 0;
    size_t unanswered = 0;
    // Drain takes every monitor event. A non-activity event is an unanswered note; a
    // dial-authorisation activity is either a send (start) or an answer (end). Other activity
    // kinds are skipped.
    for (const MonitorEvent& event : context_.monitor.Drain()) {
        if (!event.isActivity) {
            ++unanswered;
            EXPECT_TRUE(event.text.starts_with("No Auth Response (Dial) from FDMS.  lane ")) << event.text;
            continue;
        }
        if (event.kind != kActivityDialAuthorization) continue;
        if (!event.isEnd) {
            ++sent;
            continue;
        }
        ++answered;
        EXPECT_TRUE(event.text.starts_with("Auth Response Received (Dial) from FDMS.  lane ")) << event.text;
        EXPECT_TRUE(event.text.ends_with("  approved")) << event.text;
    }
    // One send per answer given, one answered event only for an approval, and otherwise one
    // unanswered note. For example, CallUpRetriesOnlyOnce counts 2 sent, 0 answered and 1
    // unanswered.
    EXPECT_EQ(sent, c.answers.size());
    EXPECT_EQ(answered, c.finalStatus == kStatusApproved ? 1u : 0u);
    EXPECT_EQ(unanswered, 1u - answered);
}

INSTANTIATE_TEST_SUITE_P(Answers, DialRouteTest, ::testing::ValuesIn(kDialCases), CaseName());

TEST_F(CardnetProcessorTest, DialRouteWithoutADialLinkFailsAfterAModemsInitWaits) {
    // The dial-link-running event is never set here, so nobody takes the hand-over.
    SetParameters({{14, "2"}});
    CCardnetProcessor worker(context_);
    ASSERT_TRUE(worker.Start());
    const int32_t id = Queue(kTranSale, "10.0.0.1:1");
    ASSERT_TRUE(WaitForStatus(id, kStatusDialWaiting));
    // The test clock stops one millisecond short of the no-dial-link limit. Waiting two check
    // periods in real time gives the worker time to look, and the entry must still be waiting.
    clock_.Advance(kNoDialLinkMs - 1);
    context_.queue.WaitForChange(context_.queue.ChangeCount(), 2 * kDialCheckMs);
    EXPECT_EQ(StatusOf(id), kStatusDialWaiting);
    // The last millisecond reaches the limit, so the entry fails with the modem-init error.
    clock_.Advance(1);
    ASSERT_TRUE(WaitForStatus(id, kStatusHostError));
    CTransaction t;
    context_.queue.Find(id, t);
    EXPECT_EQ(t.errorText, "Modem Failed - No Response to Init Command");
    worker.Stop();
    // Buffered log lines are written out before ReadLogs reads the working directory.
    CLogWriter::Instance().Flush();
    EXPECT_NE(
        ReadLogs(workingDir_.Path())
            .find("RESPONSE from CARDNET INTERFACE ->[Modem Failed - No Response to Init Command] for 10.0.0.1:1"),
        std::string::npos);
}

}  // namespace
}  // namespace halvex::test
