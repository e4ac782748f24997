#pragma once

namespace halvex {

// The product texts and the program file version, defined once.
constexpr const char* kProductName = "Halvex 5.21";
constexpr const char* kProductShortName = "HX 5.21";
constexpr const char* kFileVersion = HALVEX_FILE_VERSION;

}  // namespace halvex
