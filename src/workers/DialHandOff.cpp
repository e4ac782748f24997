#include "workers/DialHandOff.h"

#include <algorithm>

#include "platform/Tick.h"

namespace halvex {

uint32_t HandToDialLink(CServerContext& context, CTransaction& transaction) {
    // Taken before the entry shows status 12, so nobody who sees it can be earlier.
    const uint32_t handedAt = context.clock.TickCount();
    transaction.status = kStatusDialWaiting;
    context.queue.Update(transaction.queueId, transaction);
    return handedAt;
}

DialWait AwaitDialAnswer(CServerContext& context, int32_t queueId, uint32_t handedAt, CTransaction& current) {
    uint64_t seen = context.queue.ChangeCount();  // before the look: a change after it ends the wait
    while (!context.hostCut.IsSet()) {
        if (!context.queue.Find(queueId, current)) return DialWait::kEntryGone;
        if (current.status == kStatusDialReplied || current.status == kStatusDialFailed ||
            current.status == kStatusDialTimeout)
            return DialWait::kAnswered;
        uint32_t waitMs = kDialCheckMs;
        if (!context.dialLinkRunning.IsSet()) {
            const uint32_t waited = TickElapsed(handedAt, context.clock.TickCount());
            if (waited >= kNoDialLinkMs) return DialWait::kNoDialLink;
            waitMs = std::min(waitMs, kNoDialLinkMs - waited);
        }
        seen = context.queue.WaitForChange(seen, waitMs);
    }
    return DialWait::kCut;
}

}  // namespace halvex
