/*
 * Tests CRequestIntake, the per-session path from a lane's encrypted request frame into the
 * transaction queue and back to the client. RecordingLink stands in for the client connection, and
 * MarkerResponder plays the database thread that answers each database-check marker. Each test
 * calls ProcessClientRequest, moves queue entries by hand as workers would, then calls
 * AcknowledgeResults, DeliverResponses, ReleaseDelivered or DrainPending. Cases cover interim and
 * final answers, refusals, the per-session share of the queue, shutdown, the drain timeout on the
 * fixture clock, and when a request's session key is released.
 */
#include "core/RequestIntake.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"
#include "support/QueueSteps.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/CryptoFixture.h"
#include "lane/LaneConnection.h"
#include "platform/Socket.h"
#include "security/CryptoService.h"

namespace halvex {
namespace {

// The session side of intake: records what would go to the client.
class RecordingLink final : public IClientLink {
public:
    // Reports the whole frame as sent, so intake never sees a short or failed write.
    int SendToClient(const std::string& frame) override {
        frames.push_back(frame);
        return static_cast<int>(frame.size());
    }
    // Counted so the drain test can tell when DrainPending's loop has begun.
    bool IsServerShuttingDown() const override {
        ++shutdownChecks;
        return shuttingDown;
    }
    std::string BuildBatchSummary(CTransaction&) override { return "batch summary"; }

    std::vector<std::string> frames;
    bool shuttingDown = false;
    mutable std::atomic<int> shutdownChecks{0};  // intake asks once per delivery step
};

// Answers the database check markers the way the database thread does; beforeAnswer runs
// first, as other work of the queue would.
class MarkerResponder {
public:
    // thread_ is declared last, so it starts only after queue_, the strings, the callback and
    // stop_ are built; moving it up would let Respond read members not yet constructed.
    MarkerResponder(CTransactionQueue& queue, std::string authCode, std::string errorText,
                    std::function<void()> beforeAnswer = {})
        : queue_(queue),
          authCode_(std::move(authCode)),
          errorText_(std::move(errorText)),
          beforeAnswer_(std::move(beforeAnswer)),
          thread_([this] { Respond(); }) {}
    // The join returns once Respond's loop next checks stop_, which the 20 ms wait bounds apart
    // from time spent answering.
    ~MarkerResponder() {
        stop_ = true;
        thread_.join();
    }

private:
    void Respond() {
        uint64_t seen = 0;
        std::vector<CTransaction> entries;
        while (!stop_) {
            // Passes back the last value seen so each pass waits for a newer change, giving up
            // after 20 ms so stop_ is rechecked.
            seen = queue_.WaitForChange(seen, 20);
            queue_.CopyAll(entries);
            // Works on a copy of the queue and writes each answered entry back with Update;
            // entries in any other status are left as they are.
            for (CTransaction& entry : entries) {
                if (entry.status != kStatusDbCheckRequested) continue;
                if (beforeAnswer_) beforeAnswer_();
                // authCode carries the verdict: tests pass "1" for a passed check and "0" with
                // errorText for a failed one.
                entry.status = kStatusDbCheckDone;
                entry.hostAuthCode = authCode_;
                entry.errorText = errorText_;
                queue_.Update(entry.queueId, entry);
            }
        }
    }

    CTransactionQueue& queue_;
    const std::string authCode_, errorText_;
    const std::function<void()> beforeAnswer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RequestIntakeTest : public test::CryptoFixture {
protected:
    // The RefusedInClear key case is this list without InvoiceNo=7, and DatabaseCheckFailed is
    // this list unchanged.
    std::string ReturnRequest() {
        return lane_->RequestFrame(test::FieldList(
            {"TStream=Transaction", "TranType=Credit", "TranCode=Return", "MerchantID=445566778899001",
             "ClientID=LANE1", "InvoiceNo=7", "RefNo=7", "AcctNo=4111111111111111", "ExpDate=1230", "Purchase=5.00"}));
    }
    static std::string TextOf(const std::string& frame) { return ElementText(frame, "TextResponse"); }
    static std::string CodeOf(const std::string& frame) { return ElementText(frame, "QPXXReturnCode"); }

    RecordingLink link_;
};

TEST_F(RequestIntakeTest, FailedDatabaseCheckAnswers1501AndQueuesNothing) {
    MarkerResponder database(context_.queue, "0", "disk full");
    CRequestIntake intake(context_, link_, "127.0.0.1:0007");
    intake.ProcessClientRequest(ReturnRequest());
    ASSERT_EQ(link_.frames.size(), 2u);
    // The interim answer goes out before the database check ends, so a failed check still yields
    // two frames; the second carries the check's errorText after a colon.
    EXPECT_EQ(TextOf(link_.frames[0]), "Queued:045:001");
    EXPECT_EQ(CodeOf(link_.frames[1]), "001501");
    EXPECT_EQ(TextOf(link_.frames[1]), "Scratch Write Database Error:disk full");
    EXPECT_EQ(context_.queue.Count(), 0);
    EXPECT_FALSE(intake.HasPending());
}

TEST_F(RequestIntakeTest, QueuedRequestIsDeliveredAsSoonAsItIsFinished) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake intake(context_, link_, "127.0.0.1:0007");
    intake.ProcessClientRequest(ReturnRequest());
    ASSERT_EQ(link_.frames.size(), 1u);  // the interim answer
    ASSERT_EQ(context_.queue.Count(), 1);
    std::vector<CTransaction> queued;
    context_.queue.CopyAll(queued);
    EXPECT_EQ(queued[0].status, kStatusQueued);
    EXPECT_EQ(queued[0].clientAddress, "127.0.0.1:0007");

    // A worker finishes it: the session's wake-up fd becomes readable at once.
    queued[0].status = kStatusRecorded;
    queued[0].responseFrame = "FINAL";
    context_.queue.Update(queued[0].queueId, queued[0]);
    // A zero timeout makes this a pure poll: 1 means the Update alone already made the fd
    // readable.
    EXPECT_EQ(WaitReadable(intake.ResultsFd(), 0), 1);
    // Acknowledge clears the wake-up before delivery; ReleaseDelivered then takes the delivered
    // entry out, which is why the queue count drops to 0.
    intake.AcknowledgeResults();
    intake.DeliverResponses();
    intake.ReleaseDelivered();
    ASSERT_EQ(link_.frames.size(), 2u);
    EXPECT_EQ(link_.frames[1], "FINAL");
    EXPECT_EQ(context_.queue.Count(), 0);
    EXPECT_FALSE(intake.HasPending());
}

// The database check of a second request waits on the session's own wake-up; a result of
// the first request that arrives meanwhile still wakes the session's loop afterwards.
TEST_F(RequestIntakeTest, ResultArrivingDuringTheNextDatabaseCheckStillWakesTheSession) {
    CRequestIntake intake(context_, link_, "127.0.0.1:0007");
    {
        // This responder is destroyed at the end of the block, so only the second one below
        // answers the next check.
        MarkerResponder database(context_.queue, "1", "");
        intake.ProcessClientRequest(ReturnRequest());
    }
    std::vector<CTransaction> queued;
    context_.queue.CopyAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    // Clears any wake-up left from the first request, so readability later can only come from the
    // result written during the second check.
    intake.AcknowledgeResults();

    CTransaction first = queued[0];
    // The callback runs on the responder thread before the second marker is answered, so the first
    // entry is finished while intake is blocked in its database-check wait.
    MarkerResponder database(context_.queue, "1", "", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the session waits by now
        first.status = kStatusRecorded;
        first.responseFrame = "FIRST";
        context_.queue.Update(first.queueId, first);
    });
    intake.ProcessClientRequest(ReturnRequest());
    // Readable right after ProcessClientRequest returns shows the check's wait did not swallow the
    // result's wake-up.
    EXPECT_EQ(WaitReadable(intake.ResultsFd(), 0), 1);
    intake.AcknowledgeResults();
    intake.DeliverResponses();
    EXPECT_EQ(link_.frames.back(), "FIRST");
}

// A lane that went away leaves its queued work behind: the session keeps delivering for
// five minutes on the context clock, then gives the work up and takes it out of the queue.
TEST_F(RequestIntakeTest, DrainGivesUpQueuedWorkAfterFiveMinutes) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(ReturnRequest());
    ASSERT_EQ(context_.queue.Count(), 1);

    std::atomic<bool> drained{false};
    // DrainPending blocks until the work is delivered or given up, so it runs on its own thread
    // while the test moves the clock.
    std::thread drainer([&] {
        intake.DrainPending();
        drained = true;
    });
    // The five minutes count from the drain's start: wait until its loop runs.
    for (int i = 0; i < 500 && link_.shutdownChecks == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(link_.shutdownChecks, 0);
    // 299 000 ms is one second short of five minutes (300 000 ms), so the entry must survive the
    // following drain steps.
    clock_.Advance(299 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several drain steps
    EXPECT_FALSE(drained);
    EXPECT_EQ(context_.queue.Count(), 1);

    // The last 1000 ms reaches 300 000 ms, so the drain gives the entry up, removes it from the
    // queue and returns.
    clock_.Advance(1000);
    drainer.join();
    EXPECT_TRUE(drained);
    EXPECT_FALSE(intake.HasPending());
    EXPECT_EQ(context_.queue.Count(), 0);
}

// name labels the instance; code is the QPXXReturnCode expected in the second frame.
struct DeliveryCase {
    const char* name;
    int32_t status;
    std::string code;
};

class DeliveryTest : public RequestIntakeTest, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, FinishedStatusBecomesItsAnswer) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(ReturnRequest());
    std::vector<CTransaction> queued;
    context_.queue.CopyAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    // Only the Failed case expects returnCode in its answer, 4014 padded to six digits as 004014;
    // Cancelled and HostError expect fixed codes whatever returnCode and errorText say.
    queued[0].errorText = "Host Unreachable";
    queued[0].returnCode = 4014;
    MoveEntryTo(context_.queue, queued[0], GetParam().status);
    intake.DeliverResponses();
    ASSERT_EQ(link_.frames.size(), 2u);
    EXPECT_EQ(CodeOf(link_.frames[1]), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DeliveryTest,
                         testing::Values(DeliveryCase{"Cancelled", kStatusCancelled, "001010"},
                                         DeliveryCase{"HostError", kStatusHostError, "004003"},
                                         DeliveryCase{"Failed", kStatusFailed, "004014"}),
                         test::CaseName());

TEST_F(RequestIntakeTest, ExclusiveWorkRefusesNewRequests) {
    CTransaction close;
    close.kind = kKindExclusive;
    // An exclusive entry already in the queue makes intake refuse the request; the refusal is the
    // second of two frames.
    ASSERT_EQ(context_.queue.AddExclusive(close), CTransactionQueue::kAdded);
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(ReturnRequest());
    ASSERT_EQ(link_.frames.size(), 2u);
    EXPECT_EQ(CodeOf(link_.frames[1]), "004015");
    EXPECT_EQ(TextOf(link_.frames[1]), "Batch Settlement in Progress.");
}

// A lane flooding the queue (here with aborts that nothing works on) gets no more of it than
// its share: further aborts are dropped, its next request is answered busy, and another
// lane's request is still queued.
TEST_F(RequestIntakeTest, SessionHoldsAtMostItsShareOfTheQueue) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake flooding(context_, link_, "127.0.0.1:0007");
    // Each abort is queued without any answer frame, so the frame count stays zero.
    const std::string abort = std::string(
        "T\x1c"
        "A00\x02\x03");
    for (int i = 0; i < 100; ++i) flooding.ProcessClientRequest(abort);
    // Of 100 aborts only 64 are queued, the session's share; the other 36 are dropped without an
    // answer.
    EXPECT_EQ(context_.queue.Count(), 64);
    EXPECT_TRUE(link_.frames.empty());

    flooding.ProcessClientRequest(ReturnRequest());
    ASSERT_EQ(link_.frames.size(), 1u);
    // At its share the session's next request is answered busy, with no interim answer, and adds
    // nothing to the queue.
    EXPECT_EQ(CodeOf(link_.frames[0]), "004015");
    EXPECT_EQ(context_.queue.Count(), 64);

    RecordingLink otherLink;
    CRequestIntake other(context_, otherLink, "127.0.0.1:0008");
    other.ProcessClientRequest(ReturnRequest());
    // The cap counts per session: a second session still queues, taking the count from 64 to 65.
    EXPECT_EQ(context_.queue.Count(), 65);
}

TEST_F(RequestIntakeTest, ShutdownEndsTheDatabaseCheckWaitWithoutQueueing) {
    CRequestIntake intake(context_, link_, "peer");
    // No responder runs here: the first queue change is the database-check marker, and setting
    // shutdown then must end intake's wait for its answer.
    std::thread stopper([&] {
        context_.queue.WaitForChange(0, 5000);  // the marker arrived
        context_.shutdown.Set();
    });
    intake.ProcessClientRequest(ReturnRequest());
    stopper.join();
    EXPECT_EQ(link_.frames.size(), 1u);  // the interim answer only
    link_.shuttingDown = true;
    // With shutdown reported by the link and nothing queued, DrainPending returns true.
    EXPECT_TRUE(intake.DrainPending());
}

// A request's session key is kept from its decryption for its answer only: whichever way
// the request ends, nothing of it stays in the crypto service.
struct KeyEndCase {
    const char* name;
    std::vector<std::string> fields;
    const char* databaseCheck;  // what the database check answers ("1": passed)
};

// Each case ends with nothing queued, so its key must be released before ProcessClientRequest
// returns.
const KeyEndCase kAnsweredAtOnce[] = {
    {"ServerVersionAnsweredEncrypted",
     {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion", "MerchantID=445566778899001",
      "ClientID=LANE1"},
     "1"},
    {"RefusedInClear",
     {"TStream=Transaction", "TranType=Credit", "TranCode=Return", "MerchantID=445566778899001", "ClientID=LANE1",
      "RefNo=7", "AcctNo=4111111111111111", "ExpDate=1230", "Purchase=5.00"},
     "1"},
    {"DatabaseCheckFailed",
     {"TStream=Transaction", "TranType=Credit", "TranCode=Return", "MerchantID=445566778899001", "ClientID=LANE1",
      "InvoiceNo=7", "RefNo=7", "AcctNo=4111111111111111", "ExpDate=1230", "Purchase=5.00"},
     "0"},
};

class RequestKeyEndTest : public RequestIntakeTest, public testing::WithParamInterface<KeyEndCase> {};

TEST_P(RequestKeyEndTest, NoKeyStaysAfterTheAnswer) {
    MarkerResponder database(context_.queue, GetParam().databaseCheck, "disk full");
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(lane_->RequestFrame(test::FieldList(GetParam().fields)));
    ASSERT_FALSE(link_.frames.empty());
    EXPECT_EQ(context_.queue.Count(), 0);
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestKeyEndTest, testing::ValuesIn(kAnsweredAtOnce), test::CaseName());

TEST_F(RequestIntakeTest, QueuedRequestKeepsItsKeyUntilItsAnswerIsBuilt) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(ReturnRequest());
    // A queued request holds its key, one per request, until its answer is built.
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 1u);

    std::vector<CTransaction> queued;
    context_.queue.CopyAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    queued[0].CompleteLocally(context_.crypto, context_.parameters);  // a worker builds the encrypted answer
    // Building the answer releases the key, before the entry is even written back.
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 0u);
    queued[0].status = kStatusRecorded;
    context_.queue.Update(queued[0].queueId, queued[0]);
    intake.DeliverResponses();
    ASSERT_EQ(link_.frames.size(), 2u);
    // OpenAnswer decrypts with the lane's own session key, so finding the approval shows the
    // answer was encrypted under that key.
    EXPECT_NE(lane_->OpenAnswer(link_.frames[1]).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos)
        << link_.frames[1];
}

TEST_F(RequestIntakeTest, QueuedRequestLeavingWithoutAnEncryptedAnswerTakesItsKeyAlong) {
    MarkerResponder database(context_.queue, "1", "");
    CRequestIntake intake(context_, link_, "peer");
    intake.ProcessClientRequest(ReturnRequest());
    intake.ProcessClientRequest(ReturnRequest());
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 2u);

    std::vector<CTransaction> queued;
    context_.queue.CopyAll(queued);
    ASSERT_EQ(queued.size(), 2u);
    MoveEntryTo(context_.queue, queued[0], kStatusHostError);  // answered in clear, then removed by its session
    intake.DeliverResponses();
    intake.ReleaseDelivered();
    // Delivering and releasing the host-error entry freed its key; the other request still holds
    // one.
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 1u);
    context_.queue.Clear();  // the restart's clear drops the other
    EXPECT_EQ(context_.crypto.HeldSessionKeyCount(), 0u);
}

}  // namespace
}  // namespace halvex
