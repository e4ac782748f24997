/*
 * Looks up the account name for a uid with the reentrant password lookup, and answers "uid N" when
 * the lookup fails or finds no entry.
 */
#include "platform/AccountName.h"

#include <pwd.h>

#include <vector>

namespace halvex {

std::string AccountName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return entry.pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace halvex
