#pragma once

#include <stdexcept>
#include <string>

namespace halvex {

// The foundation library's base exception: one message text. Raised only inside the
// database access layer and the codecs; callers at a subsystem boundary turn it into a
// result value.
class mvException : public std::runtime_error {
public:
    explicit mvException(const std::string& message) : std::runtime_error(message) {}
    std::string GetMessage() const { return what(); }
};

}  // namespace halvex
