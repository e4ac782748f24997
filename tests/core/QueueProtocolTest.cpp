#include "core/QueueProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TranCodes.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"

namespace halvex {
namespace {

struct Change {
    int32_t from;
    int32_t to;
};

// An entry at `from`, as the thread that owns it would find it.
CTransaction AddedAt(CTransactionQueue& queue, int32_t from) {
    CTransaction t;
    t.tranCodeId = kTranSale;
    t.kind = kKindParsed;
    t.status = from;
    queue.Add(t);
    return t;
}

std::vector<Change> AllowedChanges() {
    std::vector<Change> changes;
    for (int32_t from = kStatusQueued; from <= kStatusIntentKept; ++from) {
        const QueueStatusRule* rule = FindQueueStatusRule(from);
        for (int32_t to = kStatusQueued; to <= kStatusIntentKept; ++to)
            if (to != from && (rule->next & (1u << to)) != 0) changes.push_back({from, to});
    }
    return changes;
}

TEST(QueueProtocolTest, EveryStatusHasARowSayingWhoSetsAndWhoActs) {
    for (int32_t status = kStatusQueued; status <= kStatusIntentKept; ++status) {
        const QueueStatusRule* rule = FindQueueStatusRule(status);
        ASSERT_NE(rule, nullptr) << status;
        EXPECT_EQ(rule->status, status);
        EXPECT_FALSE(std::string(rule->setBy).empty()) << status;
        EXPECT_FALSE(std::string(rule->actedOnBy).empty()) << status;
        EXPECT_TRUE(IsAllowedTransition(status, status)) << "keeping a status is always allowed";
    }
    EXPECT_EQ(FindQueueStatusRule(0), nullptr);
    EXPECT_EQ(FindQueueStatusRule(kStatusIntentKept + 1), nullptr);
    EXPECT_STREQ(QueueStatusName(kStatusIntentKept + 1), "unknown");
}

TEST(QueueProtocolTest, EveryAllowedChangeIsWritten) {
    CTransactionQueue queue;
    const std::vector<Change> changes = AllowedChanges();
    EXPECT_GT(changes.size(), 30u);
    for (const Change& change : changes) {
        CTransaction t = AddedAt(queue, change.from);
        t.status = change.to;
        EXPECT_TRUE(queue.Update(t.queueId, t)) << change.from << " -> " << change.to;
        CTransaction now;
        ASSERT_TRUE(queue.Find(t.queueId, now));
        EXPECT_EQ(now.status, change.to);
        queue.Remove(t.queueId);
    }
}

// Writes that would take an entry back from the thread that owns it now, or skip a step
// whose work would then never be done.
const Change kForbidden[] = {
    {kStatusDelivered, kStatusRecorded},  // an answer already sent
    {kStatusRecorded, kStatusApproved},  // stored twice
    {kStatusApproved, kStatusCancelled},  // an abort after the host approved
    {kStatusRecorded, kStatusCancelled},  // an abort after the item was stored
    {kStatusHostError, kStatusDialReplied},  // a dial answer after its wait was given up
    {kStatusIntentKept, kStatusApproved},  // an outcome of a record never sent
    {kStatusQueued, kStatusApproved},  // the same, for a request never dispatched
    {kStatusAuthorizing, kStatusQueued},  // sent twice
    {kStatusIntentRequested, kStatusAuthorizing},  // sent before its intent is kept
    {kStatusDbCheckDone, kStatusDbCheckRequested},
    {0, kStatusRecorded},  // an entry nobody queued
    {kStatusRecorded, 99},
};

TEST(QueueProtocolTest, ForbiddenChangesAreRefusedAndTheEntryKept) {
    for (const Change& change : kForbidden) {
        EXPECT_FALSE(IsAllowedTransition(change.from, change.to)) << change.from << " -> " << change.to;
        CTransactionQueue queue;
        CTransaction t = AddedAt(queue, change.from);
        t.status = change.to;
        if (CTransactionQueue::StopsOnRefusedChange()) {
            EXPECT_DEATH(queue.Update(t.queueId, t), "may not change") << change.from << " -> " << change.to;
            continue;
        }
        EXPECT_FALSE(queue.Update(t.queueId, t));
        CTransaction now;
        ASSERT_TRUE(queue.Find(t.queueId, now));
        EXPECT_EQ(now.status, change.from);
    }
}

// The dial link answers an entry only while it still waits for it: the thread that handed
// it over may have given up and recorded the exchange as cut.
TEST(QueueProtocolTest, AnswerForAnEntryThatMovedOnIsDroppedQuietly) {
    CTransactionQueue queue;
    CTransaction t = AddedAt(queue, kStatusDialWaiting);
    CTransaction answer = t;
    answer.status = kStatusDialReplied;
    t.status = kStatusHostError;
    ASSERT_TRUE(queue.Update(t.queueId, t));
    EXPECT_FALSE(queue.UpdateIfStatus(t.queueId, kStatusDialWaiting, answer));
    CTransaction now;
    ASSERT_TRUE(queue.Find(t.queueId, now));
    EXPECT_EQ(now.status, kStatusHostError);

    CTransaction waiting = AddedAt(queue, kStatusDialWaiting);
    answer.queueId = waiting.queueId;
    EXPECT_TRUE(queue.UpdateIfStatus(waiting.queueId, kStatusDialWaiting, answer));
}

// The routing filters follow the table: each thread takes only the statuses it acts on.
TEST(QueueProtocolTest, FiltersTakeOnlyTheirActorsStatuses) {
    struct Filter {
        const char* name;
        bool (*takes)(const CTransaction&);
        QueueActor actor;
    };
    const Filter filters[] = {
        {"host work", IsHostWork, kActorHostWorker},        {"writer work", IsWriterWork, kActorWriter},
        {"batch work", IsBatchAdminWork, kActorBatchAdmin}, {"dial work", IsDialWork, kActorDialLink},
        {"session result", IsSessionResult, kActorSession}, {"outcome to record", IsOutcomeToRecord, kActorWriter},
    };
    for (const Filter& filter : filters) {
        for (int32_t status = 0; status <= kStatusIntentKept + 1; ++status) {
            for (const int tranCode : {kTranSale, kTranVoidSale, kTranDebitReversal}) {
                for (const int64_t row : {int64_t{0}, int64_t{7}}) {
                    CTransaction t;
                    t.kind = kKindParsed;
                    t.tranCodeId = tranCode;
                    t.status = status;
                    t.storeRowId = row;
                    if (!filter.takes(t)) continue;
                    EXPECT_TRUE(IsActedOnBy(status, filter.actor)) << filter.name << " took status " << status;
                }
            }
        }
    }
}

// What the database thread still records at a stop: the host's outcomes, never work that
// has not been to the host.
TEST(QueueProtocolTest, AStopRecordsOnlyTheHostsOutcomes) {
    const struct {
        const char* name;
        int32_t status;
        int tranCode;
        int64_t row;
        bool recorded;
    } cases[] = {
        {"approved sale to store", kStatusApproved, kTranSale, 0, true},
        {"answered reversal whose row is kept", kStatusApproved, kTranDebitReversal, 7, true},
        {"decline of a kept intent", kStatusDeclined, kTranSale, 7, true},
        {"host error of a kept intent", kStatusHostError, kTranSale, 7, true},
        {"failure of a kept intent", kStatusFailed, kTranSale, 7, true},
        {"failed reversal (the reversal worker's)", kStatusFailed, kTranDebitReversal, 7, false},
        {"decline without a row (the session's)", kStatusDeclined, kTranSale, 0, false},
        {"local void not yet written", kStatusQueued, kTranVoidSale, 0, false},
        {"intent not yet kept", kStatusIntentRequested, kTranSale, 0, false},
        {"database check", kStatusDbCheckRequested, kTranSale, 0, false},
    };
    for (const auto& c : cases) {
        CTransaction t;
        t.kind = kKindParsed;
        t.status = c.status;
        t.tranCodeId = c.tranCode;
        t.storeRowId = c.row;
        EXPECT_EQ(IsOutcomeToRecord(t), c.recorded) << c.name;
    }
}

}  // namespace
}  // namespace halvex
