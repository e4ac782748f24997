/*
 * Tests the database thread's handling of batch administration: deleting held pre-authorisations,
 * closing a batch with no reachable host or nothing to settle, and settling over the dial link.
 * Admin builds an exclusive request and runs it from status 10. DialLinkStandIn plays the dial
 * link on its own thread: it polls the shared transaction queue for entries in status 12, answers
 * each one and records what it saw. DialSettlementTest runs one batch close per kDialCases entry
 * and checks the result, the records sent and which rows stay open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "core/OpenItemCounter.h"
#include "support/CaseName.h"
#include "workers/DatabaseThreadFixture.h"

namespace halvex::test {
namespace {

// Batch administration requests released to the thread (status 10).
class BatchAdministrationTest : public DatabaseThreadTest {
protected:
    void SetUp() override {
        DatabaseThreadTest::SetUp();
        SetParameters({{7, "1"}});  // a restaurant, so that pre-authorisations are taken
        StartThread();
    }

    CTransaction Admin(const char* tranCode) {
        // Process hands the request over already released (status 10) and returns the transaction
        // as the thread left it.
        const CTransaction t = Request(kAdmin, {std::string("TranCode=") + tranCode});
        EXPECT_EQ(t.kind, kKindExclusive);
        return Process(t, kStatusExclusiveReleased);
    }
};

TEST_F(BatchAdministrationTest, DeleteHoldsClosesHeldItemsAndDestroysTheirCardData) {
    // One plain sale and one pre-authorisation; the pre-authorisation becomes the held row 10001,
    // and the two together make 2 open items.
    Process(HostApproved(kKeyedSale), kStatusApproved);
    const CTransaction held =
        Process(HostApproved(kKeyedSale, {"TranCode=PreAuth", "Authorize=15.00"}), kStatusApproved);
    ASSERT_EQ(held.responseRecordNo, "10001");
    // The held row's encrypted account is kept so the test can check that only its last four
    // characters survive the clearing.
    const std::string heldCipher = Row("10001")->m_eAccount;
    // The first row is the sale, and it must come out of DeleteHolds exactly as it was.
    const std::string saleRow = AllRows().front();
    EXPECT_EQ(context_.openItems.Get(), 2);

    const CTransaction done = Admin("DeleteHolds");
    ASSERT_EQ(done.status, kStatusRecorded);
    EXPECT_TRUE(done.isAdminSuccess);
    EXPECT_EQ(done.adminText, "Holds Deleted.");
    // The answer frame is opened with the lane's key to check the text and the DeleteHolds element
    // of the reply document.
    const std::string document = lane_->OpenAnswer(done.responseFrame);
    EXPECT_NE(document.find("<TextResponse>Holds Deleted.</TextResponse>"), std::string::npos) << document;
    EXPECT_NE(document.find("\t<DeleteHolds>\r\n"), std::string::npos);

    // The hold is closed, no longer held and marked D. Its account becomes CLEARED... plus the
    // cipher's last four characters, and its expiry becomes XXXX.
    auto row = Row("10001");
    EXPECT_EQ(row->m_IsOpen, 0);
    EXPECT_EQ(row->m_IsHeld, 0);
    EXPECT_EQ(row->m_Status, "D");
    EXPECT_EQ(row->m_eAccount, "CLEARED..." + heldCipher.substr(heldCipher.size() - 4));
    EXPECT_EQ(row->m_eExpiration, "XXXX");
    // After the deletion only one row has both a post date and a post time.
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE PostDate IS NOT NULL AND PostTime IS NOT NULL", "n"), "1");
    EXPECT_EQ(AllRows().front(), saleRow);
    // Open items drop from 2 to 1 and the held sequence is back at its first value, while the
    // normal sequence still counts the one sale.
    EXPECT_EQ(context_.openItems.Get(), 1);
    EXPECT_EQ(context_.sequence.Held(), CSequenceCounter::kFirstHeld);
    EXPECT_EQ(context_.sequence.Normal(), 1);

    const std::vector<std::string> before = AllRows();
    // A second DeleteHolds finds no holds; it fails with 4016 and changes no row.
    const CTransaction none = Admin("DeleteHolds");
    EXPECT_EQ(none.status, kStatusAdminFailed);
    EXPECT_EQ(none.returnCode, 4016);
    EXPECT_EQ(AllRows(), before);
}

TEST_F(BatchAdministrationTest, BatchCloseWithoutAReachableHostLeavesTheBatchAsItWas) {
    Process(HostApproved(kKeyedSale), kStatusApproved);
    // The snapshot proves that a failed close rewrites nothing.
    const std::vector<std::string> before = AllRows();
    const CTransaction close = Admin("BatchClose");  // the test's host list is empty
    EXPECT_EQ(close.status, kStatusAdminFailed);
    EXPECT_EQ(close.returnCode, 4003);
    EXPECT_EQ(AllRows(), before);
}

TEST_F(BatchAdministrationTest, BatchCloseWithNothingToSettleIs4016) {
    // An empty batch fails with 4016 rather than the no-host 4003, so the nothing-to-settle check
    // comes before any host is tried.
    const CTransaction close = Admin("BatchClose");
    EXPECT_EQ(close.status, kStatusAdminFailed);
    EXPECT_EQ(close.returnCode, 4016);
}

// Plays the dial link: answers every settlement record handed over in status 12 with 13
// and the answer `reply` gives (none: 14, failed), noting each record.
class DialLinkStandIn {
public:
    // thread_ is declared last, so context_, queue_, reply_ and stop_ are set before Run starts.
    // The running event is raised only once the thread exists.
    DialLinkStandIn(CServerContext& context, std::function<const char*(const std::string&)> reply)
        : context_(context), queue_(context.queue), reply_(std::move(reply)), thread_([this] { Run(); }) {
        context_.dialLinkRunning.Set();
    }
    ~DialLinkStandIn() {
        context_.dialLinkRunning.ResetEvent();
        stop_ = true;
        thread_.join();
    }
    std::vector<std::pair<std::string, bool>> records;  // record, first message; read after the close

private:
    void Run() {
        std::vector<CTransaction> entries;
        while (!stop_) {
            // The change count is read before the copy, so an update made between the copy and the
            // wait still ends WaitForChange at once instead of being missed.
            const uint64_t seen = queue_.ChangeCount();
            queue_.CopyAll(entries);
            for (CTransaction& t : entries) {
                // Each answer moves the entry out of status 12, so the same record is not answered
                // again on the next pass.
                if (t.status != kStatusDialWaiting) continue;
                records.emplace_back(t.dialRecord, t.dialFirstMessage);
                const char* answer = reply_(t.dialRecord);
                t.status = answer != nullptr ? kStatusDialReplied : kStatusDialFailed;
                t.hostResponse = answer != nullptr ? answer : "";
                t.errorText = answer != nullptr ? "" : "No Carrier";
                queue_.Update(t.queueId, t);
            }
            // The 50 ms bound also lets the loop notice stop_ while the queue stays idle.
            queue_.WaitForChange(seen, 50);
        }
    }

    CServerContext& context_;
    CTransactionQueue& queue_;
    std::function<const char*(const std::string&)> reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct DialCase {
    const char* name;
    const char* trailerAnswer;  // null: the dial link fails on the trailer
    int32_t status;
    int32_t returnCode;  // of a failed close
    bool closed;
};

// As the checks below show, the first trailer answer closes the batch and supplies the control
// number OK000777, the second leaves the batch open, and null makes the call fail.
const DialCase kDialCases[] = {
    {"AcceptedTrailerClosesTheBatch", "0\x1COK000777", kStatusRecorded, 1000, true},
    {"RefusedTrailerLeavesItOpen", "1\x1CTOTAL MISMATCH", kStatusRecorded, 1000, false},
    {"FailedCallIs4003", nullptr, kStatusAdminFailed, 4003, false},
};

class DialSettlementTest : public BatchAdministrationTest, public testing::WithParamInterface<DialCase> {};

TEST_P(DialSettlementTest, DialOnlySendsEveryRecordThroughTheQueue) {
    // Parameter 14 is set to 2 for dial-only settlement. Three approved sales make the batch.
    SetParameters({{14, "2"}});
    for (int i = 0; i < 3; ++i) Process(HostApproved(kKeyedSale), kStatusApproved);
    // Every record except the trailer (starting B.99) is accepted; the trailer gets the case's
    // answer.
    DialLinkStandIn dial(context_, [](const std::string& record) {
        return record.starts_with("B.99") ? GetParam().trailerAnswer : "0\x1COK";
    });
    const int32_t id = Enqueue(Request(kAdmin, {"TranCode=BatchClose"}), kStatusExclusiveReleased);
    CTransaction close;
    // Up to 200 waits of 50 ms, about 10 seconds, for a final status. The count is read before
    // Find so that an update in between still ends the wait.
    for (int i = 0; i < 200; ++i) {
        const uint64_t seen = queue.ChangeCount();
        ASSERT_TRUE(queue.Find(id, close));
        if (close.status == kStatusRecorded || close.status == kStatusAdminFailed) break;
        queue.WaitForChange(seen, 50);
    }
    EXPECT_EQ(close.status, GetParam().status);
    if (close.status == kStatusAdminFailed) {
        EXPECT_EQ(close.returnCode, GetParam().returnCode);
    }
    EXPECT_EQ(close.isAdminSuccess, GetParam().closed);
    EXPECT_EQ(close.controlNo, GetParam().closed ? "OK000777" : "");
    ASSERT_EQ(dial.records.size(), 4u);  // header, details 1-2, detail 3, trailer
    // Only the header, which starts with E., is marked as the first message, and the last record
    // is the B.99 trailer.
    EXPECT_TRUE(dial.records[0].second);
    EXPECT_EQ(dial.records[0].first.rfind("E.", 0), 0u);
    EXPECT_FALSE(dial.records[1].second);
    EXPECT_EQ(dial.records[3].first.rfind("B.99", 0), 0u);
    // A closed batch leaves no open rows; otherwise all three sales stay open.
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE IsOpen = 1", "n"), GetParam().closed ? "0" : "3");
}

INSTANTIATE_TEST_SUITE_P(Answers, DialSettlementTest, testing::ValuesIn(kDialCases), CaseName());

}  // namespace
}  // namespace halvex::test
