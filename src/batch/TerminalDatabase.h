#pragma once

#include <string>

namespace halvex {

class mvCDatabase;

// The terminal database: where its file lives, the scripts that make it (compiled into
// the program and run on every start), and the DB_STAMP compatibility check.

// "Zavedoraz Arar", the base of the file name.
extern const char* const kTerminalDatabaseBaseName;

// "MOVAREL_DB/Zavedoraz Arar_<version>R.db", relative to the working directory.
std::string TerminalDatabasePath();

// Creates the directory and file when missing and runs the create and upgrade scripts
// (safe on an existing file: stored rows stay). True on success with `path` set;
// otherwise false with the reason in `error`. Called once at start-up.
bool CreateTerminalDatabase(std::string& path, std::string& error);

// True when the VERSION row "DB_STAMP" exists and its Release, read as an amount, is at
// least 2.00. Raises mvCDBException on a database error.
bool IsTerminalDatabaseCompatible(mvCDatabase& database);

// True when the database holds values encrypted under the installation's field key (the
// card data of batch items, stored reversals): without that installation number they can
// never be read again. Raises mvCDBException on a database error.
bool HoldsEncryptedFields(mvCDatabase& database);

// The create and upgrade scripts.
const std::string& TerminalCreateScript();
const std::string& TerminalUpgradeScript();

}  // namespace halvex
