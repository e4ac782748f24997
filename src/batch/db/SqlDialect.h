#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

// Text rules of the database access layer: how statements written in the callers'
// dialect are turned into SQLite's, and how names are read out of statement texts.
// Pure functions; safe from any thread.

// Rewrites a statement for SQLite, in this order: ODBC timestamp escapes "{ ts '...' }"
// become the quoted text; "+" becomes "||"; " right(x,n)" becomes " substr(x,-n)";
// "[dbo]." (or else "dbo.") is removed; and, for a statement that is not a query and
// begins with "update " or "delete ", "<table>." qualifiers are removed.
std::string RewriteForSqlite(std::string_view sql, bool isQuery);

// The table a statement works on: the word after " from ", else after "update ", else
// after "delete " (any letter case), up to the next blank. Empty when there is none.
std::string TableNameOf(std::string_view sql);

// The "SUM(column) AS [alias]" items of a statement, as (alias, column) pairs.
std::vector<std::pair<std::string, std::string>> ParseSumAliases(std::string_view sql);

// A table name as SQLite's catalogue knows it: without brackets and "[dbo]."/"dbo.".
std::string BareTableName(std::string_view table);

// Helpers shared by the layer. Names in SQL are ASCII, so letter case is ASCII case.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0);
std::string_view TrimBlanks(std::string_view text);
std::string_view StripBrackets(std::string_view name);  // "[Account]" -> "Account"

}  // namespace halvex
