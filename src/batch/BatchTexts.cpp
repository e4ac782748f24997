#include "batch/BatchTexts.h"

#include <cstdarg>
#include <cstdio>

#include "base/TextFormat.h"

namespace halvex {

std::string FormatBatchText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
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
