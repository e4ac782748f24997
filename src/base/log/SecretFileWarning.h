#pragma once

#include <string>

namespace halvex {

// Logs one warning when a file or directory that holds secrets (settings, merchant
// parameters, the key container) can be read by anyone but its owner. A link is not
// followed and a missing path says nothing. Any thread.
void WarnIfAccessibleToOthers(const std::string& path);

// Whether a file or directory (not a link; false when missing) can be read, written or
// entered by anyone but its owner.
bool IsAccessibleToOthers(const std::string& path);

}  // namespace halvex
