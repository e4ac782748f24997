/*
 * Keeps the critical stop's flag and file in step. Record raises the flag and writes the reason as
 * one archive string, or only logs a repeat while the flag stands. CheckAtStart reads a file left
 * from an earlier run, shows its reason and sets the flag from it. IsOnRecord counts both the flag
 * and the file.
 */
#include "base/CriticalStop.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/ArchiveString.h"
#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/log/LogWriter.h"
#include "platform/Tick.h"

namespace halvex {

CCriticalStop::CCriticalStop(IClock& clock, std::string path)
    : clock_(clock), path_(std::move(path)), createdAt_(clock.TickCount()) {}

void CCriticalStop::Record(const std::string& reason) {
    CMutexLock guard(lock_);
    // The window is measured from the object's creation, not from the last record: only
    // a repeat within the process's first three minutes is merely logged.
    if (TickElapsed(createdAt_, clock_.TickCount()) > kRepeatWindowMs) recorded_ = false;
    if (recorded_) {
        CLogWriter::Instance().Log("ShutDown Request->[%s] !!!ShutDown Called Previously - Amiguous Trigger!!!",
                                   reason.c_str());
        return;
    }
    recorded_ = true;

    // "wb" truncates, so a later record replaces the stored reason; the flag is already raised
    // even when the file cannot be opened.
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
        CLogWriter::Instance().Log("COULD NOT WRITE CRTICAL INFO TO THE DISK! (OpenFile)");
        return;
    }
    const std::string bytes = WriteArchiveString(reason);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, and either failure gives the same log line.
    if (std::fclose(file) != 0 || !written)
        CLogWriter::Instance().Log("COULD NOT WRITE CRTICAL INFO TO THE DISK!(Write)");
}

bool CCriticalStop::CheckAtStart() {
    const bool clear = CheckCriticalStop(path_);
    CMutexLock guard(lock_);
    recorded_ = !clear;
    return clear;
}

bool CCriticalStop::IsOnRecord() const {
    std::error_code error;
    return recorded_.load() || std::filesystem::exists(path_, error);
}

bool CheckCriticalStop(const std::string& path) {
    std::error_code error;
    // With the error_code form, a failed existence check reads as no file, so the start goes
    // ahead.
    if (!std::filesystem::exists(path, error)) return true;

    char notice[512];
    std::snprintf(notice, sizeof notice, "%s Exists but could not be Opened.  Server will not be permitted to Start!",
                  path.c_str());
    // This text stays when the file exists but cannot be opened.
    std::string text = notice;

    std::ifstream file(path, std::ios::binary);
    if (file) {
        std::ostringstream bytes;
        bytes << file.rdbuf();
        std::string reason;
        text = ReadArchiveString(bytes.str(), reason)
                   ? reason
                   : "Could not start Server - Critical Stop Information Unreadable.";
    }
    NotifyUser(text, kNoticeCaption, true, IsServiceMode());
    return false;
}

}  // namespace halvex
