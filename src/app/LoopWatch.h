#pragma once

#include <cstdint>

namespace halvex {

// Tells from outside whether one worker loop still turns: a loop that runs and has not
// turned for longer than the stall limit is taken as hung. Holds only what it saw at the
// last look; owned by CWorkerPulse and used from the main loop only.
class CLoopWatch {
public:
    CLoopWatch(uint32_t stallMs, uint32_t now) : stallMs_(stallMs), lastTurnAt_(now) {}

    // running and turns as the loop reports them now; now from the clock's tick count.
    bool Moves(bool running, uint64_t turns, uint32_t now);

private:
    const uint32_t stallMs_;
    uint64_t lastTurns_ = 0;
    uint32_t lastTurnAt_;
};

}  // namespace halvex
