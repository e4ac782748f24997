#include "base/log/LogWriter.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "base/TextFormat.h"
#include "base/log/LogMasking.h"

namespace halvex {

namespace {

constexpr const char* kEntrySeparator = "\n----------\n";
constexpr std::chrono::milliseconds kPassSpacing{1};
// How late a summary may be written after its minute is over.
constexpr uint32_t kSummaryCheckMs = 1000;

// "[HH:MM:SS]" of the local time. The local-time conversion is the dearest part of a
// Log call, so each thread reuses its stamp while the second has not changed.
std::string TimeStampNow() {
    thread_local std::time_t stampedSecond = -1;
    thread_local char stamp[16];
    const std::time_t now = std::time(nullptr);
    if (now != stampedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &local);
        stampedSecond = now;
    }
    return stamp;
}

}  // namespace

CLogWriter& CLogWriter::Instance() {
    static CLogWriter writer;
    return writer;
}

CLogWriter::CLogWriter(std::string directory, const IClock& clock)
    : file_(std::move(directory)), summariser_(clock, kCauseBytesPerMinute) {
    try {
        writer_ = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        stop_.Set();  // no writer: every Log is refused from now on
    }
}

CLogWriter::~CLogWriter() { Stop(); }

bool CLogWriter::Log(const char* format, ...) {
    if (stop_.IsSet()) return false;
    va_list args;
    va_start(args, format);
    std::string line = TimeStampNow() + FormatTextV(format, args);
    va_end(args);
    return Queue(std::move(line));
}

bool CLogWriter::LogRepeatable(const std::string& address, const char* format, ...) {
    if (stop_.IsSet()) return false;
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    if (!address.empty() && !summariser_.Admit(format, address, text)) return true;
    return Queue(TimeStampNow() + text);
}

bool CLogWriter::Queue(std::string line) {
    bool first = false;
    {
        CMutexLock guard(lock_);
        first = pending_.empty();
        pending_.push_back(std::move(line));
        ++queuedCount_;
    }
    // Lines queued behind the first go with its pass: the writer takes the whole list after
    // its wake-up, so one wake-up a pass is enough.
    if (first) dataReady_.Set();
    return true;
}

uint64_t CLogWriter::LinesQueued() {
    CMutexLock guard(lock_);
    return queuedCount_;
}

bool CLogWriter::Flush(uint32_t timeoutMs) {
    uint64_t target;
    {
        CMutexLock guard(lock_);
        target = queuedCount_;
    }
    CMutexLock guard(progressLock_);
    return progressed_.WaitFor(guard, std::chrono::milliseconds(timeoutMs),
                               [&]() REQUIRES(progressLock_) { return writtenCount_ >= target; });
}

void CLogWriter::Stop() {
    stop_.Set();
    // The writer's last pass takes every line queued before the stop; then it ends.
    if (writer_.joinable()) writer_.join();
    CMutexLock guard(lock_);
    pending_.clear();  // lines that met the stop half way through Log
}

void CLogWriter::WriterLoop() {
    pthread_setname_np(pthread_self(), "hx-log");
    std::vector<std::string> writeLines;
    auto passEnded = std::chrono::steady_clock::time_point{};
    for (;;) {
        const int woke =
            CEvent::WaitAny({&dataReady_, &stop_}, summariser_.HasOpenWindows() ? kSummaryCheckMs : CEvent::kInfinite);
        bool lastPass = woke == 1;
        // Lines that keep coming share a pass: a pass starts at least kPassSpacing after the
        // one before, so a busy server writes and wakes this thread once a millisecond, not
        // once a line or two. A line after a quiet spell goes out at once.
        const auto quiet = std::chrono::steady_clock::now() - passEnded;
        if (!lastPass && quiet < kPassSpacing) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(kPassSpacing - quiet);
            lastPass = stop_.Wait(static_cast<uint32_t>(rest.count()));
        } else {
            std::this_thread::yield();  // let a burst of callers finish queuing
        }
        {
            CMutexLock guard(lock_);
            for (auto& line : pending_) writeLines.push_back(std::move(line));
            pending_.clear();
        }
        const size_t taken = writeLines.size();
        TakeSummaries(writeLines, lastPass);
        if (!writeLines.empty()) WritePass(writeLines);
        writeLines.clear();
        {
            CMutexLock guard(progressLock_);
            writtenCount_ += taken;
        }
        progressed_.NotifyAll();
        if (lastPass) return;
        passEnded = std::chrono::steady_clock::now();
    }
}

void CLogWriter::TakeSummaries(std::vector<std::string>& lines, bool all) {
    // A look at every open minute is not for every pass of a busy writer.
    const auto now = std::chrono::steady_clock::now();
    if (!all && now - lastSweep_ < std::chrono::milliseconds(kSummaryCheckMs)) return;
    lastSweep_ = now;
    for (std::string& summary : summariser_.TakeSummaries(all)) lines.push_back(TimeStampNow() + summary);
}

void CLogWriter::WritePass(std::vector<std::string>& lines) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    passText_.clear();
    for (auto& line : lines) {
        passText_ += MaskLogLine(std::move(line));
        passText_ += kEntrySeparator;
    }
    file_.SetRetentionDays(retentionDays_.load(std::memory_order_relaxed));
    // Nowhere to write: this pass's lines are lost.
    file_.Append(passText_, {local.tm_mon + 1, local.tm_mday, local.tm_year + 1900});
}

}  // namespace halvex
