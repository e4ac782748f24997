#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/log/DailyLogFile.h"
#include "base/log/LogSummariser.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

namespace halvex {

// The daily log trail. Callers format a line and queue it (one lock, one signal); the
// writer thread masks each line and appends it to MOVAREL_LOGS/QPXmmddyyyy.log, or to the
// _ALT file of the day when the primary cannot be opened (CDailyLogFile keeps it open).
// Owns its writer thread (joined by Stop). Thread-safe; one process-wide instance
// (Instance), tests may make their own over another directory and clock.
class CLogWriter {
public:
    // Bytes a minute of one repeatable line's cause, over all addresses.
    static constexpr size_t kCauseBytesPerMinute = size_t{256} * 1024;

    static CLogWriter& Instance();

    explicit CLogWriter(std::string directory = "MOVAREL_LOGS", const IClock& clock = SystemClock());
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Queues "[HH:MM:SS]" + the formatted text. False, and nothing queued, once stopped.
    // The format must be a literal of the calling code, never outside input.
    bool Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line that a client can make the server repeat at will before it sends requests
    // (connecting, its login, its end): summarised per format and client address, see
    // CLogSummariser. With an empty address the line is always written, as by Log. True
    // when it is queued or counted.
    bool LogRepeatable(const std::string& address, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Days of daily log files kept before today (CDailyLogFile::kKeepForever: all), applied
    // by the next write pass and then once a day.
    void SetRetentionDays(int days) { retentionDays_.store(days, std::memory_order_relaxed); }

    // Lines queued since the start (for the metrics page).
    uint64_t LinesQueued();

    // Waits until every line queued before the call has been through a write pass.
    bool Flush(uint32_t timeoutMs = 10000);

    // Sets the stop event, lets the writer finish its last pass and joins it; every later
    // line is refused. Called by the destructor; safe to call twice (not concurrently).
    void Stop();

private:
    bool Queue(std::string line);
    void WriterLoop();
    // Adds the summaries that are due (all of them on the last pass) to the pass.
    void TakeSummaries(std::vector<std::string>& lines, bool all);
    void WritePass(std::vector<std::string>& lines);

    // Lock order: lock_ and progressLock_ are never held together, and neither is held
    // while writing to the file, so a caller of Log never waits for the disk.
    CDailyLogFile file_;  // the writer thread's alone
    std::atomic<int> retentionDays_{CDailyLogFile::kKeepForever};
    CLogSummariser summariser_;
    std::chrono::steady_clock::time_point lastSweep_;  // the writer thread's alone
    std::string passText_;  // the writer thread's alone: one pass, masked
    CMutex lock_;  // guards pending_ and queuedCount_
    // Not empty only while dataReady_ is set or the writer is between its wake-up and its
    // take of the list.
    std::vector<std::string> pending_ GUARDED_BY(lock_);
    uint64_t queuedCount_ GUARDED_BY(lock_) = 0;  // lines ever queued
    CMutex progressLock_;  // guards writtenCount_
    CCondition progressed_;
    uint64_t writtenCount_ GUARDED_BY(progressLock_) = 0;  // lines ever taken through a pass
    CEvent dataReady_{CEvent::Reset::Auto};
    CEvent stop_{CEvent::Reset::Manual};
    std::thread writer_;
};

}  // namespace halvex
