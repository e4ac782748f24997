#pragma once

#include <cstdarg>
#include <string>

namespace halvex {

// printf into a std::string, for the fixed-format error and status texts of the server.
// The format is always a literal of the calling code, never outside input.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The text up to its first line break (CR or LF), for a one-line view of a longer text.
std::string FirstLine(const std::string& text);

// The whole text on one line: every line break (CR or LF) becomes a space, for a log line,
// a status line or one line on standard error.
std::string OneLine(std::string text);

}  // namespace halvex
