#pragma once

#include <sys/types.h>

#include <string>

namespace halvex {

// The name of a user account for a message ("halvex"), or "uid N" when it has none.
// Any thread.
std::string AccountName(uid_t uid);

}  // namespace halvex
