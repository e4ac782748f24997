#pragma once

#include <sys/types.h>

#include <string>

namespace halvex {

// Tells whether the database file opened at start is still the file at its path: a file
// deleted or replaced while the server runs would take every later write with it, so a
// stored item must not be answered as stored then. Holds a descriptor of its own on the
// file (compared with fstat: link count and inode). Owned and used by one thread.
class CDatabaseFileWatch {
public:
    CDatabaseFileWatch() = default;
    ~CDatabaseFileWatch();
    CDatabaseFileWatch(const CDatabaseFileWatch&) = delete;
    CDatabaseFileWatch& operator=(const CDatabaseFileWatch&) = delete;

    // Starts watching the file at path; false when it cannot be opened.
    bool Watch(const std::string& path);
    // False when the watched file has no link left or another file is at its path.
    bool IsInPlace() const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace halvex
