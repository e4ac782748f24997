#include "batch/BatchTexts.h"

#include <cstdarg>
#include <cstdio>

namespace halvex {

std::string FormatBatchText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string FormatLocalTime(std::time_t moment, const char* format) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[64];
    // Callers' formats are checked at the call (the declaration carries the attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t length = std::strftime(text, sizeof text, format, &local);
#pragma GCC diagnostic pop
    return std::string(text, length);
}

}  // namespace halvex
