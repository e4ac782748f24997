/*
 * Maps the service's result codes to texts: the named key-container codes get fixed texts, and
 * every other code is read as an errno value and described by the standard generic error category.
 */
#include "security/CryptoError.h"

#include <system_error>

namespace halvex {

std::string CryptoErrorText(uint32_t code) {
    switch (code) {
        case kNteBadData: return "Bad Data.";
        case kNteBadKeyState: return "Key not valid for use in specified state.";
        case kNteNoKey: return "Key does not exist.";
        case kNteExists: return "Object already exists.";
        case kNteBadKeySet: return "Keyset does not exist";
        case kNteFail: return "An internal error occurred.";
        case kErrorMoreData: return "More data is available.";
        default: return std::error_code(static_cast<int>(code), std::generic_category()).message();
    }
}

}  // namespace halvex
