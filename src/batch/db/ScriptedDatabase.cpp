#include "batch/db/ScriptedDatabase.h"

#include <sys/stat.h>

#include <cerrno>

#include "batch/db/DatabaseException.h"
#include "batch/db/DbTexts.h"
#include "batch/db/SqliteConnection.h"

namespace halvex {

namespace {

constexpr size_t kMaxErrorText = 4095;

std::string VersionForFileName(bool release) {
    std::string version = HALVEX_FILE_VERSION;
    for (char& c : version) {
        if (c == '.') c = '_';
    }
    if (release) version += 'R';
    return version;
}

}  // namespace

std::string TerminalDatabaseFilePath(const std::string& baseName, bool release) {
    return std::string(dbtext::kDatabaseDirectory) + "/" + baseName + "_" + VersionForFileName(release) + ".db";
}

bool CreateScriptedDatabase(std::string& path, std::string& error, const std::string& createScript,
                            const std::string& upgradeScript, const std::string& baseName, bool release) {
    error.clear();
    // The batch holds card data: the directory is the owner's alone.
    if (::mkdir(dbtext::kDatabaseDirectory, 0700) != 0 && errno != EEXIST) {
        error = std::string(dbtext::kDirectoryFailed) + dbtext::kDatabaseDirectory;
        return false;
    }
    if (createScript.empty()) {
        error = dbtext::kNoCreateScript;
        return false;
    }
    std::string script = createScript;
    if (!upgradeScript.empty()) script += "\r\n" + upgradeScript;
    if (baseName.empty() || std::string(HALVEX_FILE_VERSION).empty()) return false;

    path = TerminalDatabaseFilePath(baseName, release);
    try {
        mvSqliteConnection connection;
        connection.Connect(path);
        // A damaged file is refused before anything is written into it, and before the
        // server answers an item as stored in it.
        std::string problems;
        try {
            problems = connection.QuickCheck();
        } catch (const mvDatabaseException& e) {
            problems = e.GetMessage();
        }
        if (!problems.empty()) {
            error = (dbtext::kDamagedFile + problems).substr(0, kMaxErrorText);
            return false;
        }
        // One transaction: a script that fails half-way is rolled back when the
        // connection closes, leaving the file as it was.
        connection.ExecuteScript("BEGIN IMMEDIATE;\r\n" + script + "\r\nCOMMIT;");
    } catch (const mvDatabaseException& e) {
        error = e.GetMessage().substr(0, kMaxErrorText);
        return false;
    }
    return true;
}

}  // namespace halvex
