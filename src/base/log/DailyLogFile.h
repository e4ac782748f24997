#pragma once

#include <sys/types.h>

#include <string>

namespace halvex {

// The log file of one local date, kept open between write passes so that a pass costs one
// write. It names MOVAREL_LOGS/QPXmmddyyyy.log, or the day's _ALT file when the primary
// cannot be opened (the primary is tried again on every later pass). It is opened anew when
// the date changes and when the path no longer leads to the open file (moved away by a
// rotation, or deleted), so lines never go on into a file nobody will read. When it opens the
// file of a new date it deletes its own dated files (primary and _ALT) older than the
// retention, and nothing else in the directory. Owned by the log writer and used by its
// writer thread only.
class CDailyLogFile {
public:
    struct Date {
        int month;
        int day;
        int year;
        bool operator==(const Date&) const = default;
    };

    static constexpr int kKeepForever = 0;

    explicit CDailyLogFile(std::string directory, int retentionDays = kKeepForever);
    ~CDailyLogFile();
    CDailyLogFile(const CDailyLogFile&) = delete;
    CDailyLogFile& operator=(const CDailyLogFile&) = delete;

    // Appends text to the file of the date. False when no file could be opened or the
    // write failed; the text is then lost and the next call opens the file again.
    bool Append(const std::string& text, const Date& date);

    // Days of files kept before the current date, applied by the next Append and then once
    // on each new date. kKeepForever deletes nothing.
    void SetRetentionDays(int days);

    // The primary and alternate file names for a local date.
    static std::string PrimaryFileName(const std::string& directory, const Date& date);
    static std::string AlternateFileName(const std::string& directory, const Date& date);

private:
    bool IsStillValid(const Date& date) const;
    bool Open(const Date& date);
    void Close();
    void DeleteFilesOlderThanRetention(const Date& today) const;

    const std::string directory_;
    int retentionDays_;
    Date prunedOn_{};  // the date of the last deletion pass; zero when one is due
    int fd_ = -1;  // -1 while no file is open
    std::string path_;  // the name fd_ was opened by
    bool alternate_ = false;
    Date date_{};
    dev_t device_ = 0;  // identity of the open file, to notice a move
    ino_t inode_ = 0;
};

}  // namespace halvex
