/*
 * Checks a path's permission bits with lstat, without following a link, and logs a warning through
 * the process-wide log writer when any group or other bit is set.
 */
#include "base/log/SecretFileWarning.h"

#include <sys/stat.h>

#include "base/log/LogWriter.h"

namespace halvex {

bool IsAccessibleToOthers(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return false;
    return (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

void WarnIfAccessibleToOthers(const std::string& path) {
    if (IsAccessibleToOthers(path))
        CLogWriter::Instance().Log("Warning: %s is accessible to other users; it should be owner-only", path.c_str());
}

}  // namespace halvex
