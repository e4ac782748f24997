/*
 * Turns statements from the callers' dialect into SQLite text through case-insensitive finds and
 * in-place replacements, and reads table names and SUM aliases back out of statement text.
 * RewriteForSqlite applies its rewrites in a fixed order and ends with RemoveTableQualifiers,
 * which takes the table from TableNameOf, itself built on WordAfter and FindNoCase. All matching
 * is ASCII and works on the text alone, not on a parsed statement.
 */
#include "batch/db/SqlDialect.h"

#include <algorithm>
#include <cctype>

namespace halvex {

namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    // The next search starts after the inserted text, so a replacement is never rescanned:
    // replacing "+" with "||" in "a+b+c" gives "a||b+c" and resumes at 3, finding the second "+"
    // at 4.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// " right(x, n)" -> " substr(x, -n)": SQLite has no RIGHT, and substr counts from the end
// with a negative start.
std::string RewriteRight(const std::string& text) {
    std::string out;
    size_t copied = 0;
    size_t at = FindNoCase(text, " right(");
    while (at != std::string::npos) {
        // The arguments end at the first ')' after the match, and the count starts after the last
        // ',' before it: " right(acct,4)" becomes " substr(acct,-4)". Without a comma, the
        // arguments are copied unchanged.
        const size_t close = text.find(')', at);
        if (close == std::string::npos) break;
        const size_t name = at + 1;
        const size_t arguments = name + 6;  // after "right("
        const size_t comma = text.rfind(',', close);
        // Copies up to the name, which keeps the blank that began the match.
        out.append(text, copied, name - copied);
        out += "substr(";
        if (comma != std::string::npos && comma >= arguments) {
            out.append(text, arguments, comma + 1 - arguments);
            out += '-';
            out.append(text, comma + 1, close - comma - 1);
        } else {
            out.append(text, arguments, close - arguments);
        }
        // The ')' is not copied here; `copied` starts at it, so the next append, or the final one,
        // brings it along.
        copied = close;
        at = FindNoCase(text, " right(", close);
    }
    out.append(text, copied);
    return out;
}

// Removes "<table>." in UPDATE and DELETE statements, where SQLite rejects qualified
// column names.
void RemoveTableQualifiers(std::string& text) {
    const std::string table = TableNameOf(text);
    if (table.empty()) return;
    const std::string qualifier = table + ".";
    // After an erase the search resumes at the same position, because the following text has
    // shifted left onto it.
    for (size_t at = FindNoCase(text, qualifier); at != std::string::npos; at = FindNoCase(text, qualifier, at)) {
        // A match preceded by a letter, digit or '_' is the tail of a longer name (table "Txn"
        // inside "OldTxn."), so it is kept and the search moves one past it.
        if (at > 0 && IsNameChar(text[at - 1])) {
            ++at;
            continue;
        }
        text.erase(at, qualifier.size());
    }
}

std::string WordAfter(std::string_view sql, std::string_view keyword) {
    const size_t at = FindNoCase(sql, keyword);
    if (at == std::string_view::npos) return {};
    const size_t start = at + keyword.size();
    size_t end = start;
    while (end < sql.size() && !std::isspace(static_cast<unsigned char>(sql[end]))) ++end;
    return std::string(sql.substr(start, end - start));
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    // An empty `what` never matches.
    if (what.empty() || text.size() < what.size()) return std::string_view::npos;
    const char first = AsciiLower(what.front());
    // The first character is compared before the whole substring as a cheap filter; a `from` past
    // the end runs the loop zero times and yields npos.
    for (size_t at = from; at + what.size() <= text.size(); ++at) {
        if (AsciiLower(text[at]) == first && EqualsNoCase(text.substr(at + 1, what.size() - 1), what.substr(1))) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string_view StripBrackets(std::string_view name) {
    // Brackets come off only when both are present: "[Account" stays as it is.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
    return name;
}

std::string BareTableName(std::string_view table) {
    std::string name(table);
    // "[dbo].[Txn]" and "dbo.Txn" both become "Txn".
    if (StartsWithNoCase(name, "[dbo].")) {
        name.erase(0, 6);
    } else if (StartsWithNoCase(name, "dbo.")) {
        name.erase(0, 4);
    }
    return std::string(StripBrackets(name));
}

std::string TableNameOf(std::string_view sql) {
    // The keywords are tried in this order, so " from " wins: "DELETE FROM Txn WHERE Id=?" yields
    // "Txn", not "FROM". "update " is matched anywhere in the text, not only at its start.
    for (std::string_view keyword : {" from ", "update ", "delete "}) {
        if (FindNoCase(sql, keyword) != std::string_view::npos) return WordAfter(sql, keyword);
    }
    return {};
}

std::string RewriteForSqlite(std::string_view sql, bool isQuery) {
    std::string text(sql);
    // Both markers go only when a timestamp escape is present: "{ ts 'x' }" becomes "'x'", and
    // every other " }" in the statement goes with it.
    if (text.find("{ ts ") != std::string::npos) {
        ReplaceAll(text, "{ ts ", "");
        ReplaceAll(text, " }", "");
    }
    ReplaceAll(text, "+", "||");
    text = RewriteRight(text);
    // When the bracketed form occurs, only that form is removed; plain "dbo." is removed only in
    // statements without it.
    if (text.find("[dbo].") != std::string::npos) {
        ReplaceAll(text, "[dbo].", "");
    } else {
        ReplaceAll(text, "dbo.", "");
    }
    // Queries keep their qualifiers, which SQLite accepts in SELECT.
    if (!isQuery && (StartsWithNoCase(text, "update ") || StartsWithNoCase(text, "delete "))) {
        RemoveTableQualifiers(text);
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> ParseSumAliases(std::string_view sql) {
    std::vector<std::pair<std::string, std::string>> aliases;
    for (size_t at = FindNoCase(sql, "sum("); at != std::string_view::npos; at = FindNoCase(sql, "sum(", at + 4)) {
        const size_t start = at + 4;
        // std::min works with npos because npos is the largest size_t, so the item ends at the
        // nearer of ',' and " from ", or at the end of the text.
        const size_t end = std::min(sql.find(',', start), FindNoCase(sql, " from ", start));
        const std::string_view item =
            sql.substr(start, end == std::string_view::npos ? sql.size() - start : end - start);
        // Items without " as " are skipped. For "SUM(Amount) AS [Total]," the item is "Amount) AS
        // [Total]": the column loses its ')' and becomes "Amount", and the alias loses its
        // brackets and becomes "Total".
        const size_t as = FindNoCase(item, " as ");
        if (as == std::string_view::npos) continue;
        std::string_view column = TrimBlanks(item.substr(0, as));
        if (!column.empty() && column.back() == ')') column.remove_suffix(1);
        std::string alias;
        for (char c : TrimBlanks(item.substr(as + 4))) {
            if (c != '[' && c != ',' && c != ']') alias += c;
        }
        aliases.emplace_back(std::move(alias), std::string(TrimBlanks(column)));
    }
    return aliases;
}

}  // namespace halvex
