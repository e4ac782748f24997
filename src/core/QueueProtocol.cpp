/*
 * Holds the status table behind the queue's hand-off rules and the filters each thread uses to
 * pick entries. Each row gives a status's name, the threads that act on it as actor bits, and the
 * statuses it may move to as a bitmask. The lookups index the table by status, and the filters
 * combine an entry's status, kind, tranCodeId and storeRowId with those bits. A static assertion
 * ties row order to status values, so a new status needs its row in place.
 */
#include "core/QueueProtocol.h"

#include <array>

#include "core/TranCodes.h"
#include "core/Transaction.h"

namespace halvex {

namespace {

// Bit n stands for status n; statuses up to 19 keep every mask within 32 bits.
constexpr uint32_t Bit(int32_t status) { return 1u << status; }

template <typename... Statuses>
constexpr uint32_t Next(Statuses... statuses) {
    // ORs one bit per argument: Next(3, 5) is 8 | 32 = 40.
    return (0u | ... | Bit(statuses));
}

// The outcomes of a host exchange.
constexpr uint32_t kOutcomes = Next(kStatusApproved, kStatusDeclined, kStatusHostError, kStatusFailed);
// What the batch close writes when its upload ends, whatever the dial link last wrote.
constexpr uint32_t kAdminEnds = Next(kStatusRecorded, kStatusAdminFailed);

// The one place that decides a status change.
constexpr std::array<QueueStatusRule, 19> kRules = {{
    {kStatusQueued, "queued", "session, reversal worker (on adding)",
     "host worker (host work, aborts, batch work); writer (local work)", kActorHostWorker | kActorWriter,
     Next(kStatusAuthorizing, kStatusIntentRequested, kStatusFailed, kStatusCancelled, kStatusDelivered,
          kStatusExclusiveReleased, kStatusRecorded)},
    {kStatusAuthorizing, "authorizing", "host worker", "authorisation thread", kActorAuthorization,
     kOutcomes | Next(kStatusDialWaiting)},
    {kStatusApproved, "approved", "authorisation thread",
     "writer (stores it, or records a reversal's answer); reversal worker once recorded",
     kActorWriter | kActorReversalWorker, Next(kStatusRecorded, kStatusFailed)},
    {kStatusDeclined, "declined", "authorisation thread",
     "writer while its row is kept; then session or reversal worker",
     kActorWriter | kActorSession | kActorReversalWorker, Next(kStatusDelivered)},
    {kStatusRecorded, "recorded", "writer, batch administration", "session", kActorSession, Next(kStatusDelivered)},
    {kStatusCancelled, "cancelled", "host worker (abort)", "session", kActorSession, Next(kStatusDelivered)},
    {kStatusHostError, "host error", "authorisation thread",
     "writer while its row is kept; then session or reversal worker",
     kActorWriter | kActorSession | kActorReversalWorker, Next(kStatusDelivered)},
    {kStatusFailed, "failed", "host worker, writer", "writer while its row is kept; then session or reversal worker",
     kActorWriter | kActorSession | kActorReversalWorker, Next(kStatusDelivered)},
    {kStatusDelivered, "delivered", "session; host worker for an abort", "nobody: its session removes it", 0, 0},
    {kStatusExclusiveReleased, "exclusive released", "host worker", "batch administration", kActorBatchAdmin,
     kAdminEnds | Next(kStatusDialWaiting)},
    {kStatusAdminFailed, "batch work failed", "batch administration", "session", kActorSession, Next(kStatusDelivered)},
    // The thread that handed a record over may give up its wait (no dial link, or the stop
    // cut the exchanges): the dial link's later answer is then refused.
    {kStatusDialWaiting, "dial waiting", "authorisation thread, batch administration", "dial link", kActorDialLink,
     Next(kStatusDialReplied, kStatusDialFailed, kStatusDialTimeout, kStatusHostError) | kAdminEnds},
    {kStatusDialReplied, "dial replied", "dial link", "the thread that handed it over", kActorHandOver,
     Next(kStatusApproved, kStatusDeclined, kStatusDialWaiting) | kAdminEnds},
    {kStatusDialFailed, "dial failed", "dial link", "the thread that handed it over", kActorHandOver,
     Next(kStatusHostError, kStatusDialWaiting) | kAdminEnds},
    {kStatusDialTimeout, "dial timeout", "dial link", "the thread that handed it over", kActorHandOver,
     Next(kStatusHostError, kStatusDialWaiting) | kAdminEnds},
    {kStatusDbCheckRequested, "check requested", "session (on adding)", "writer", kActorWriter,
     Next(kStatusDbCheckDone)},
    {kStatusDbCheckDone, "check done", "writer", "session", kActorSession, Next(kStatusDelivered)},
    {kStatusIntentRequested, "intent requested", "host worker", "writer", kActorWriter,
     Next(kStatusIntentKept, kStatusFailed)},
    {kStatusIntentKept, "intent kept", "writer", "host worker", kActorHostWorker,
     Next(kStatusAuthorizing, kStatusFailed)},
}};

constexpr bool RulesFollowStatuses() {
    for (size_t i = 0; i < kRules.size(); ++i)
        if (kRules[i].status != static_cast<int32_t>(i) + 1) return false;
    return true;
}
// Fails the build if a row is out of place, because the lookups index by status minus one.
static_assert(RulesFollowStatuses(), "row n-1 of the table is status n");

}  // namespace

const QueueStatusRule* FindQueueStatusRule(int32_t status) {
    // Zero, negatives and anything past the last status get nullptr, so every lookup below treats
    // them as unknown.
    if (status < 1 || status > static_cast<int32_t>(kRules.size())) return nullptr;
    return &kRules[static_cast<size_t>(status) - 1];
}

const char* QueueStatusName(int32_t status) {
    const QueueStatusRule* rule = FindQueueStatusRule(status);
    return rule != nullptr ? rule->name : "unknown";
}

bool IsAllowedTransition(int32_t from, int32_t to) {
    // Keeping a status passes before any lookup, so even an unknown value may be written onto
    // itself.
    if (from == to) return true;
    const QueueStatusRule* rule = FindQueueStatusRule(from);
    // Both ends must be known statuses. Queued (1) to authorizing (2) passes because bit 2 is set
    // in queued's next mask.
    return rule != nullptr && FindQueueStatusRule(to) != nullptr && (rule->next & Bit(to)) != 0;
}

bool IsActedOnBy(int32_t status, QueueActor actor) {
    const QueueStatusRule* rule = FindQueueStatusRule(status);
    return rule != nullptr && (rule->actors & actor) != 0;
}

bool IsHostWork(const CTransaction& t) {
    if (t.kind != kKindParsed || !IsActedOnBy(t.status, kActorHostWorker)) return false;
    // Only parsed entries count. At queued, work the writer completes locally is left to it, while
    // an intent kept (19) always goes to the host worker.
    return t.status != kStatusQueued || !IsCompletedLocally(t.tranCodeId);
}

bool IsWriterWork(const CTransaction& t) {
    if (!IsActedOnBy(t.status, kActorWriter)) return false;
    switch (t.status) {
        // Queued entries are the writer's only when they are completed locally; the others wait
        // for the host worker.
        case kStatusQueued: return IsCompletedLocally(t.tranCodeId);
        // A reversal's approval is the writer's only while its row is kept; any other approval
        // always is.
        case kStatusApproved: return !IsReversal(t.tranCodeId) || t.storeRowId != 0;
        case kStatusDeclined: return t.storeRowId != 0;
        case kStatusHostError:
        // A reversal's host error or failure stays with the reversal worker, even with its row
        // kept.
        case kStatusFailed: return t.storeRowId != 0 && !IsReversal(t.tranCodeId);
        default: return true;  // intents to keep, database checks
    }
}

bool IsOutcomeToRecord(const CTransaction& t) {
    switch (t.status) {
        case kStatusApproved:
        case kStatusDeclined:
        case kStatusHostError:
        // Only the four host outcomes count, and only those the writer would take now.
        case kStatusFailed: return IsWriterWork(t);
        default: return false;
    }
}

bool IsBatchAdminWork(const CTransaction& t) { return IsActedOnBy(t.status, kActorBatchAdmin); }

bool IsDialWork(const CTransaction& t) {
    // Only dial waiting (12) is dial-link work, for parsed and exclusive entries alike.
    return IsActedOnBy(t.status, kActorDialLink) && (t.kind == kKindParsed || t.kind == kKindExclusive);
}

bool IsEndedReversal(const CTransaction& t) {
    if (t.kind != kKindParsed || !IsReversal(t.tranCodeId) || !IsActedOnBy(t.status, kActorReversalWorker))
        return false;
    // A reversal ends once its row is cleared, or at host error or failure even while the row is
    // kept.
    return t.storeRowId == 0 || t.status == kStatusHostError || t.status == kStatusFailed;
}

// A kept row hides an outcome from its session until the writer clears it.
bool IsSessionResult(const CTransaction& t) { return t.storeRowId == 0 && IsActedOnBy(t.status, kActorSession); }

}  // namespace halvex
