#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace halvex {

// A spell of one failure that repeats (an accept out of descriptors), so that it is
// reported once when it begins and once, with its count, when it is over: a spell ends
// after quietMs without the failure, however often single successes come between
// failures. Owned and used by one thread.
class CFailureEpisode {
public:
    struct Change {
        bool began = false;  // this failure begins a spell
        uint64_t ended = 0;  // the failures of a spell that ended before this one began
    };

    CFailureEpisode(const IClock& clock, uint32_t quietMs) : clock_(clock), quietMs_(quietMs) {}

    Change Fail();
    // The failures of the spell that this success finds over; 0 when none ended.
    uint64_t Succeed();

private:
    // Ends a spell whose last failure is quietMs or more ago; its count, else 0.
    uint64_t EndIfQuiet(uint32_t now);

    const IClock& clock_;
    const uint32_t quietMs_;
    uint64_t failures_ = 0;  // of the spell under way; 0: none is
    uint32_t lastFailure_ = 0;
};

}  // namespace halvex
