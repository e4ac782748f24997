#pragma once

#include <ctime>
#include <string>

namespace halvex::batchtext {

// Fixed texts of the database thread and the batch record operations, exactly as the log,
// the database and the operator see them.

// Start-up and the interface sequence.
inline constexpr const char* kCreateFailed =
    "Failed to create/open/verify the database: (filename: \"%s\"), (error: \"%s\")";
inline constexpr const char* kThreadNotStarted =
    "The Database Processing thread could NOT be started.\r\nThis error is FATAL!";
inline constexpr const char* kFailedReason = "DataWriter Failed Reason: ";
inline constexpr const char* kFatalSuffix = "\r\nFATAL ERROR!";
inline constexpr const char* kIncompatible =
    "This Version of the 'dbHalvex' Database is NOT compatible\r\nwith this version of Halvex! - FATAL Error";
inline constexpr const char* kStoppingProgress = "Stopping DataWriter ... ";
inline constexpr const char* kFlushingProgress = "Flushing ODBC Writes...";

// Storing pass.
inline constexpr const char* kApprovedRequest = "Approved Request -- Acct:XXX...%s Amt:%s From:%s App#:%s";
inline constexpr const char* kWriteError =
    "Database Write Error -> %s \r\nAcct:XXX...%s \r\nAmt:%s \r\nFrom:%s \r\nApp#:%s";
inline constexpr const char* kFsaReversalError = "Error Marking FSAReversal as Void [%s]";
inline constexpr const char* kFsaDatabaseError = "DATABASE ERROR";
inline constexpr const char* kFsaNotFound = "REC NOT FOUND";
inline constexpr const char* kFsaVoidFound = "VOID FOUND";
inline constexpr const char* kFsaDebitFound = "DEBIT FOUND";
inline constexpr const char* kVoidedReason = "Voided Transaction";
inline constexpr const char* kNotStoredReason = "ApprovalNotStored";
inline constexpr const char* kReversalNotKept = "Database Error During Keep Reversal [%s]";

// Matching originals.
inline constexpr const char* kMarkVoidOpenFailed = "Database Failed To Open MarkOriginalVoid()";
inline constexpr const char* kMarkVoidError = "Database Error During MarkOriginalVoid [%s]";
inline constexpr const char* kMarkVoidWalkError = "Database Error During MarkOriginalVoid(1) [%s]";
inline constexpr const char* kUpdateOriginalError = "Database Error During UpdateOriginal [%s]";

// Batch administration and the health test.
inline constexpr const char* kDeleteHoldsError = "Database Error During Delete Holds [%s]";
inline constexpr const char* kHoldsDeleted = "Holds Deleted.";
inline constexpr const char* kScratchWriteError = "Database Error During ScratchWrite [%s]";

// Our own texts: a write that changed no row, and card data that could not be protected
// (either way the item is refused rather than reported as stored).
inline constexpr const char* kRowNotWritten = "The row was not written.";
inline constexpr const char* kDatabaseFileGone = "The database file was deleted or replaced while the server runs.";
inline constexpr const char* kDatabaseFileGoneNotice =
    "CRITICAL: the database file %s was deleted or replaced while the server runs: approved items can no longer be "
    "stored and are answered 1500 until the server is restarted.";
inline constexpr const char* kNotEncrypted = "The card data could not be encrypted.";

// Values written into the batch.
inline constexpr const char* kStatusStored = "A";
inline constexpr const char* kStatusVoided = "V";
inline constexpr const char* kCardTypeDebit = "Debit";
inline constexpr const char* kTokenPrefix = "TK:";
inline constexpr const char* kScratchName = "DB_SCRATCH";
inline constexpr const char* kReturnSettleCode = "16";
inline constexpr const char* kVoiceAuthSettleCode = "21";

}  // namespace halvex::batchtext

namespace halvex {

// printf-style formatting of the texts above into a string (for failure and error texts
// that are kept as well as logged). The format is always one of the constants.
std::string FormatBatchText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A moment in local time, in a strftime format.
std::string FormatLocalTime(std::time_t moment, const char* format) __attribute__((format(strftime, 2, 0)));

}  // namespace halvex
