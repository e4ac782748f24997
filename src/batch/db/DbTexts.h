/*
 * Fixed error and path texts of the database layer. The printf-style ones are filled in by their
 * raisers with snprintf: for example, kDifferentDatatypes takes the member's kind, such as "long",
 * and the value's storage class.
 */
#pragma once

namespace halvex::dbtext {

// Fixed error texts of the database access layer, exactly as callers and logs see them.
inline constexpr const char* kRecordsetNotOpened = "Recordset not opened.";
inline constexpr const char* kEndOfRecordset = "Ending of Recordset encountered.";
inline constexpr const char* kConnectFirst = "Method \"Connect\" must be executed first.";
inline constexpr const char* kPrepareFirst = "Method \"PrepareStatement\" must be called before execution.";
inline constexpr const char* kDifferentDatatypes =
    "Different datatypes: datatype internal->(%s) datatype external->(%s).";
// Raised on its own as the message when a long or byte member meets a NULL column.
inline constexpr const char* kNullValue = "NULL";
// The statement's count comes first, then the given count.
inline constexpr const char* kParameterCount = "Statement takes %d parameters, %d were given.";

// CreateScriptedDatabase.
inline constexpr const char* kDatabaseDirectory = "MOVAREL_DB";
inline constexpr const char* kDirectoryFailed = "Failed to create database directory: ";
inline constexpr const char* kNoCreateScript = "Failed to locate the SQL create script resource.";
inline constexpr const char* kDamagedFile = "The database file is damaged: ";

}  // namespace halvex::dbtext
