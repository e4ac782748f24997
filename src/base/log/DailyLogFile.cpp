/*
 * Appends log text to the file of one date and keeps the descriptor open between calls. Append
 * first asks IsStillValid whether the descriptor still belongs to that date and whether the path
 * still leads to the same device and inode; if not, it closes and reopens, trying the primary name
 * before the _ALT one. Once per date it runs a retention pass before writing. fd_, path_,
 * alternate_, date_, device_ and inode_ are set together by Open and read by IsStillValid.
 * prunedOn_ ties the retention pass to Append and SetRetentionDays.
 */
#include "base/log/DailyLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>

namespace halvex {

namespace {

// "MOVAREL_LOGS/QPXmmddyyyy.log", or with "_ALT" before ".log" for the alternate file.
std::string DatedName(const std::string& directory, const CDailyLogFile::Date& date, const char* suffix) {
    // Month and day are printed as two digits and the year as four, after "QPX". A name longer
    // than 511 characters is cut.
    char name[512];
    std::snprintf(name, sizeof name, "%s/QPX%02d%02d%04d%s.log", directory.c_str(), date.month, date.day, date.year,
                  suffix);
    return name;
}

std::chrono::year_month_day CalendarDate(const CDailyLogFile::Date& date) {
    return {std::chrono::year(date.year), std::chrono::month(static_cast<unsigned>(date.month)),
            std::chrono::day(static_cast<unsigned>(date.day))};
}

// The date of one of this writer's own files ("QPXmmddyyyy.log" or "QPXmmddyyyy_ALT.log"),
// or nothing for any other name (a month 13 included).
std::optional<std::chrono::sys_days> DateOfLogFile(const std::string& name) {
    // Needs exactly two, two and four digits, optionally followed by "_ALT" and then ".log".
    static const std::regex dated(R"(QPX(\d{2})(\d{2})(\d{4})(_ALT)?\.log)");
    std::smatch parts;
    if (!std::regex_match(name, parts, dated)) return std::nullopt;
    const std::chrono::year_month_day date =
        CalendarDate({std::stoi(parts[1]), std::stoi(parts[2]), std::stoi(parts[3])});
    // Rejects month 13 or a day past the month's end, so names like that are never deleted.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

}  // namespace

CDailyLogFile::CDailyLogFile(std::string directory, int retentionDays)
    : directory_(std::move(directory)), retentionDays_(retentionDays) {}

CDailyLogFile::~CDailyLogFile() { Close(); }

std::string CDailyLogFile::PrimaryFileName(const std::string& directory, const Date& date) {
    return DatedName(directory, date, "");
}

std::string CDailyLogFile::AlternateFileName(const std::string& directory, const Date& date) {
    return DatedName(directory, date, "_ALT");
}

bool CDailyLogFile::Append(const std::string& text, const Date& date) {
    // IsStillValid is also false while the _ALT file is open, so each Append tries the primary
    // again.
    if (!IsStillValid(date)) {
        Close();
        if (!Open(date)) return false;
    }
    // prunedOn_ starts as all zero and is reset by SetRetentionDays, so the first Append after
    // either runs a retention pass.
    if (!(prunedOn_ == date)) {
        DeleteFilesOlderThanRetention(date);
        prunedOn_ = date;
    }
    size_t written = 0;
    while (written < text.size()) {
        // Loops until the whole text is written, resuming after partial writes and retrying calls
        // interrupted by a signal.
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is also a failure, so the loop cannot spin without progress.
        if (n <= 0) {
            Close();  // a full disk or a lost device: the next pass starts from the path again
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool CDailyLogFile::IsStillValid(const Date& date) const {
    if (fd_ < 0 || alternate_ || !(date == date_)) return false;
    struct stat atPath {};
    // Compares the path's current device and inode with those recorded at open. A rename or a
    // deletion makes stat fail or the numbers differ.
    return ::stat(path_.c_str(), &atPath) == 0 && atPath.st_dev == device_ && atPath.st_ino == inode_;
}

bool CDailyLogFile::Open(const Date& date) {
    // Append mode creates the file when missing and never truncates it.
    for (const bool alternate : {false, true}) {
        const std::string path = alternate ? AlternateFileName(directory_, date) : PrimaryFileName(directory_, date);
        // O_CLOEXEC keeps the descriptor out of child processes. The 0666 mode is still reduced by
        // the process umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        struct stat opened {};
        // Without the identity IsStillValid could not work, so a file that cannot be fstat'd is
        // closed and not used.
        if (::fstat(fd, &opened) != 0) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        path_ = path;
        alternate_ = alternate;
        date_ = date;
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
        return true;
    }
    return false;
}

// Resetting prunedOn_ makes the next Append run a pass with the new value. Setting the same value
// again causes no rescan.
void CDailyLogFile::SetRetentionDays(int days) {
    if (days == retentionDays_) return;
    retentionDays_ = days;
    prunedOn_ = {};
}

void CDailyLogFile::DeleteFilesOlderThanRetention(const Date& today) const {
    if (retentionDays_ == kKeepForever) return;
    // Files dated before today minus the retention are deleted. With 90 days, a file dated exactly
    // 90 days ago is kept and one dated 91 days ago is removed.
    const std::chrono::sys_days oldestKept =
        std::chrono::sys_days(CalendarDate(today)) - std::chrono::days(retentionDays_);
    std::error_code failure;
    // A file that cannot be deleted now is tried again on the next new day.
    for (std::filesystem::directory_iterator entry(directory_, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const auto date = DateOfLogFile(entry->path().filename().string());
        std::error_code ignored;
        // The is_regular_file test means a directory with a log-file name is left alone.
        if (date && *date < oldestKept && entry->is_regular_file(ignored))
            std::filesystem::remove(entry->path(), ignored);
    }
}

void CDailyLogFile::Close() {
    // Setting fd_ to -1 makes a second Close, such as the destructor's, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace halvex
