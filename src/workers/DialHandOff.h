#pragma once

#include <cstdint>

#include "core/ServerContext.h"
#include "core/Transaction.h"

namespace halvex {

// The hand-off of a queue entry to the dial link: status 12 asks the link to send it, and the
// link answers through the same entry with 13 (the reply), 14 or 15 (failures). Shared by
// the host worker's authorisations and the batch close's settlement records. Called on the
// thread that handed the entry over.
enum class DialWait {
    kAnswered,  // current holds the entry with status 13, 14 or 15
    kEntryGone,  // the entry left the queue
    kNoDialLink,  // no dial link ran for the time a link takes to find its modem silent
    kCut,  // the stop's drain is over (the host cut event)
};

// Without a dial link, the dial route is given up after two initialisation attempts of 5 s;
// while none runs, its presence is looked at again at least this often.
constexpr uint32_t kNoDialLinkMs = 2 * 5000;
constexpr uint32_t kDialCheckMs = 250;

// Sets the entry to status 12 in the queue and returns the tick of the hand-over.
uint32_t HandToDialLink(CServerContext& context, CTransaction& transaction);

// Waits on queue changes (and on the dial link's presence) until the dial
// link answers the entry handed over at handedAt.
DialWait AwaitDialAnswer(CServerContext& context, int32_t queueId, uint32_t handedAt, CTransaction& current);

}  // namespace halvex
