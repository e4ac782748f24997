/*
 * Counts one failure's spell. Each Fail and Succeed first ends a spell quiet for quietMs, so the
 * next call reports its count.
 */
#include "base/FailureEpisode.h"

#include "platform/Tick.h"

namespace halvex {

uint64_t CFailureEpisode::EndIfQuiet(uint32_t now) {
    if (failures_ == 0 || TickElapsed(lastFailure_, now) < quietMs_) return 0;
    const uint64_t ended = failures_;
    failures_ = 0;
    return ended;
}

CFailureEpisode::Change CFailureEpisode::Fail() {
    const uint32_t now = clock_.TickCount();
    Change change;
    change.ended = EndIfQuiet(now);
    // A spell just ended by EndIfQuiet also leaves failures_ at 0, so this failure begins a new
    // one.
    change.began = failures_ == 0;
    ++failures_;
    lastFailure_ = now;
    return change;
}

uint64_t CFailureEpisode::Succeed() { return EndIfQuiet(clock_.TickCount()); }

}  // namespace halvex
