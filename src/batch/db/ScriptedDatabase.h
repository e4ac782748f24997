#pragma once

#include <string>

namespace halvex {

// Makes the directory "MOVAREL_DB" (relative to the working directory), names the file
// "MOVAREL_DB/<baseName>_<file version with '_' for '.'>[R].db" and runs the create script
// followed by the upgrade script on it, creating the file when missing. The scripts are
// written to be re-run on an existing file. True when the file is created or brought up
// to date; `path` gets the file's path, `error` the reason otherwise. Any thread.
bool CreateScriptedDatabase(std::string& path, std::string& error, const std::string& createScript,
                            const std::string& upgradeScript, const std::string& baseName, bool release);

// The file path CreateScriptedDatabase uses for `baseName` and this program's version.
std::string TerminalDatabaseFilePath(const std::string& baseName, bool release);

}  // namespace halvex
