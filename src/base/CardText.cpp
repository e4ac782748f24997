#include "base/CardText.h"

namespace halvex {

std::string MaskAllButLastFour(const std::string& account) {
    const size_t masked = account.size() > 4 ? account.size() - 4 : 0;
    return std::string(masked, 'X') + account.substr(masked);
}

std::string LastFour(const std::string& account) {
    return account.size() > 4 ? account.substr(account.size() - 4) : account;
}

}  // namespace halvex
