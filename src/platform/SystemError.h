#pragma once

#include <string.h>

#include <string>

namespace halvex {

// The system's text for an errno value. Unlike std::strerror it shares no buffer between
// threads, so any thread may call it.
inline std::string SystemErrorText(int code) {
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);  // the GNU form: returns the text
}

}  // namespace halvex
