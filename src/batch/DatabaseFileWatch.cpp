/*
 * Keeps a read-only descriptor on the database file and compares it by device and inode with
 * whatever file the path now names.
 */
#include "batch/DatabaseFileWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {

CDatabaseFileWatch::~CDatabaseFileWatch() {
    if (fd_ >= 0) ::close(fd_);
}

// Any earlier descriptor is closed first; the path is kept even when the open fails, and IsInPlace
// then answers false.
bool CDatabaseFileWatch::Watch(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    path_ = path;
    return fd_ >= 0;
}

bool CDatabaseFileWatch::IsInPlace() const {
    struct stat opened {};
    struct stat atPath {};
    if (fd_ < 0 || ::fstat(fd_, &opened) != 0 || opened.st_nlink == 0) return false;
    return ::stat(path_.c_str(), &atPath) == 0 && atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
}

}  // namespace halvex
