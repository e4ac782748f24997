#pragma once

namespace halvex {

class CParameterStore;

// The start check of the stored merchant parameters: refuses (with its notice) a set
// that still equals the built-in defaults, or one that is unreadable or of another
// version. Re-reads the stored set first, so a restart picks up a newly stored one.
bool CheckConfiguration(CParameterStore& store);

// The refusal text of that check without its notice (for --check), or null when the
// stored set may start the server.
const char* ConfigurationProblem(CParameterStore& store);

}  // namespace halvex
