#include "app/LoopWatch.h"

#include "platform/Tick.h"

namespace halvex {

bool CLoopWatch::Moves(bool running, uint64_t turns, uint32_t now) {
    // A stopped loop cannot hang; after a restart the stall counts from the last look at it stopped.
    if (!running || turns != lastTurns_) {
        lastTurns_ = turns;
        lastTurnAt_ = now;
        return true;
    }
    return TickElapsed(lastTurnAt_, now) < stallMs_;
}

}  // namespace halvex
