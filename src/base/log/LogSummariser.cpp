/*
 * Rate-limits log lines per cause and per cause-and-address pair, using one-minute windows
 * measured by the clock's tick count. Lines that are held back are counted into summary lines.
 * Admit decides each line under the lock. It restarts the cause window once that window has
 * expired, and it creates an address window only when it admits a line. TakeSummaries closes
 * windows that are over (or all of them) and hands over every queued summary. HasOpenWindows tells
 * the caller whether another TakeSummaries may still yield something.
 */
#include "base/log/LogSummariser.h"

#include <iterator>

#include "base/TextFormat.h"
#include "platform/Tick.h"

namespace halvex {

namespace {
// The count is printed with %llu, followed by the address and then the sample line.
constexpr const char* kMoreFromAddress = "\u2026 %llu more like this from %s in the last minute: %s";
constexpr const char* kMoreOfCause = "\u2026 %llu more like this in the last minute: %s";
}  // namespace

CLogSummariser::CLogSummariser(const IClock& clock, size_t causeBytesPerMinute)
    : clock_(clock), causeBytesPerMinute_(causeBytesPerMinute) {}

bool CLogSummariser::IsOver(const Window& window, uint32_t now) const {
    // A window is over once 60000 ms of ticks have passed since its start.
    return TickElapsed(window.start, now) >= kWindowMs;
}

void CLogSummariser::Close(const Window& window, const std::string& address) {
    // A window that held nothing back produces no summary.
    if (window.more == 0) return;
    const auto more = static_cast<unsigned long long>(window.more);
    due_.push_back(address.empty() ? FormatText(kMoreOfCause, more, window.sample.c_str())
                                   : FormatText(kMoreFromAddress, more, address.c_str(), window.sample.c_str()));
}

bool CLogSummariser::Admit(const char* cause, const std::string& address, const std::string& text) {
    const uint32_t now = clock_.TickCount();
    CMutexLock guard(lock_);
    // The map compares cause pointers, not their text, so two equal strings at different addresses
    // are separate causes.
    auto [causeAt, causeNew] = causes_.try_emplace(cause);
    Window& causeWindow = causeAt->second;
    // An expired cause window is summarised and starts again at `now`, with its byte count back at
    // zero.
    if (!causeNew && IsOver(causeWindow, now)) {
        Close(causeWindow, "");
        causeWindow = Window{};
        causeNew = true;
    }
    if (causeNew) causeWindow.start = now;

    auto own = addresses_.find({cause, address});
    if (own != addresses_.end() && IsOver(own->second, now)) {
        Close(own->second, address);
        addresses_.erase(own);
        own = addresses_.end();
    }
    // Lines held back by the per-address limit are counted there only and do not use up the
    // cause's bytes.
    if (own != addresses_.end() && own->second.written >= kLinesPerAddress) {
        ++own->second.more;
        return false;
    }
    // Over the cause's ceiling no address is remembered: a crowd of addresses costs no memory.
    if (causeWindow.bytes + text.size() > causeBytesPerMinute_) {
        // The first line held back in the window becomes the summary's sample.
        if (causeWindow.more++ == 0) causeWindow.sample = text;
        return false;
    }
    // Address windows exist only for admitted lines, so the sample is that address's first written
    // line.
    if (own == addresses_.end()) {
        own = addresses_.emplace(AddressKey{cause, address}, Window{}).first;
        own->second.start = now;
        own->second.sample = text;
    }
    ++own->second.written;
    causeWindow.bytes += text.size();
    return true;
}

std::vector<std::string> CLogSummariser::TakeSummaries(bool all) {
    const uint32_t now = clock_.TickCount();
    CMutexLock guard(lock_);
    // Address summaries are queued before cause summaries.
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        const bool over = all || IsOver(it->second, now);
        if (over) Close(it->second, it->first.second);
        it = over ? addresses_.erase(it) : std::next(it);
    }
    for (auto it = causes_.begin(); it != causes_.end();) {
        const bool over = all || IsOver(it->second, now);
        if (over) Close(it->second, "");
        it = over ? causes_.erase(it) : std::next(it);
    }
    std::vector<std::string> summaries;
    // The swap hands the queue to the caller and leaves due_ empty.
    summaries.swap(due_);
    return summaries;
}

bool CLogSummariser::HasOpenWindows() {
    CMutexLock guard(lock_);
    return !causes_.empty() || !addresses_.empty() || !due_.empty();
}

}  // namespace halvex
