#pragma once

#include <cstdint>

// The hand-off protocol of the transaction queue. An entry's status says which thread may
// act on it next; a thread acts only on its own statuses and hands the entry on by writing
// a new status. The queue applies a status change only when the table in QueueProtocol.cpp
// allows it, so that a late or stray write can never take an entry back from the thread
// that owns it now. Keeping a status (a writer changing other fields) is always allowed.
//
//   a session adds a request (1)      a session adds its database check (16)
//
//   1 queued --- abort ---------------------------------------> 6 cancelled
//     |  \---- local work: the writer --------------------------> 5 recorded | 8 failed
//     |  \---- batch close, hold deletion --> 10 released ------> 5 | 11 failed (via 12..15)
//     |  \---- a sale that can hold money --> 18 intent requested --> 19 intent kept
//     |                                                                  |
//     v                                                                  v
//   2 authorizing <------------------------------------------------------+
//     |  \---- dial route --> 12 dial waiting --> 13 replied | 14 failed | 15 timed out
//     |                            ^                  |
//     v                            +--- tried again --+  (or given up: 7)
//   3 approved | 4 declined | 7 host error | 8 failed   <--- from 2, or from 13 to 15
//     |
//     v  the writer stores an approval (or records what an intent's outcome means)
//   5 recorded
//
//   16 check requested --> 17 check done
//
//   4 5 6 7 8 11 17: an answer for the session --> 9 delivered --> removed by the session
//
// An outcome whose storeRowId is set (3, 4, 7, 8 of a request that held money at the host,
// or of a reversal) is the writer's until it has recorded it and cleared the row: only then
// does the session, or the reversal worker, see it. 18 and 19 and the steps of an upload can
// also end in 8 (a stop, a failed write), each as its row in the table says.

namespace halvex {

class CTransaction;

// Queue statuses (CTransaction::status). 0 is an entry the queue has never held.
enum QueueStatus : int32_t {
    kStatusQueued = 1,
    kStatusAuthorizing = 2,
    kStatusApproved = 3,
    kStatusDeclined = 4,
    kStatusRecorded = 5,
    kStatusCancelled = 6,
    kStatusHostError = 7,  // text in errorText (answer 4003)
    kStatusFailed = 8,  // returnCode set
    kStatusDelivered = 9,
    kStatusExclusiveReleased = 10,
    kStatusAdminFailed = 11,  // returnCode set
    kStatusDialWaiting = 12,
    kStatusDialReplied = 13,
    kStatusDialFailed = 14,
    kStatusDialTimeout = 15,
    kStatusDbCheckRequested = 16,
    kStatusDbCheckDone = 17,  // hostAuthCode "1" when it succeeded
    kStatusIntentRequested = 18,
    kStatusIntentKept = 19,
};

// The threads that act on queue entries, as bits of QueueStatusRule::actors.
enum QueueActor : uint32_t {
    kActorSession = 1u << 0,  // a lane's session: answers, then removes
    kActorHostWorker = 1u << 1,  // the host worker's main thread: dispatch, aborts, exclusive
    kActorAuthorization = 1u << 2,  // an authorisation thread with its host exchange
    kActorWriter = 1u << 3,  // the database thread's writer pass
    kActorBatchAdmin = 1u << 4,  // the database thread's batch close and hold deletion
    kActorDialLink = 1u << 5,  // the dial link
    kActorHandOver = 1u << 6,  // whoever handed the entry to the dial link and waits
    kActorReversalWorker = 1u << 7,  // the reversal worker, for its own entries
};

// One row of the protocol: who sets a status, who acts on it, and the statuses it may be
// changed to (bit n for status n). Keeping a status is always allowed.
struct QueueStatusRule {
    int32_t status;
    const char* name;
    const char* setBy;
    const char* actedOnBy;
    uint32_t actors;  // QueueActor bits
    uint32_t next;
};

// The row of `status`; nullptr for a value that is not a queue status.
const QueueStatusRule* FindQueueStatusRule(int32_t status);

// The status's name for log lines ("unknown" for a value that is not one).
const char* QueueStatusName(int32_t status);

// Whether an entry at `from` may be written with `to`.
bool IsAllowedTransition(int32_t from, int32_t to);

// Whether `actor` is one of the threads that act on entries at `status`.
bool IsActedOnBy(int32_t status, QueueActor actor);

// The routing filters: what each thread takes from the queue. They run under the queue's
// lock and stay cheap.

// A lane request (or a reversal) waiting to be sent to the host: queued, or with its intent
// kept. Queued local work is the database thread's.
bool IsHostWork(const CTransaction& t);

// What the writer pass takes: local requests, intents to keep, approved items, outcomes
// whose row is still kept (a reversal's failure is the reversal worker's: its row stays),
// and the sessions' database checks.
bool IsWriterWork(const CTransaction& t);

// The writer work a stop still finishes before the database closes: outcomes the host has
// given (3, 4, 7, 8) that are not yet recorded. Requests that have not been to the host,
// intents and database checks are left, as nobody waits for them any more.
bool IsOutcomeToRecord(const CTransaction& t);

// Batch close or hold deletion released to the database thread.
bool IsBatchAdminWork(const CTransaction& t);

// A record handed to the dial link and not yet taken.
bool IsDialWork(const CTransaction& t);

// A reversal's attempt that has ended: answered by the host and recorded, or failed.
bool IsEndedReversal(const CTransaction& t);

// Whether an entry holds a result its session acts on: an answer to send, or its database
// check done. The steps between (authorising, approved, dial waits, an outcome not yet
// recorded, delivered) are not its business.
bool IsSessionResult(const CTransaction& t);

}  // namespace halvex
