/*
 * Turns a numeric return code into the code and text that an error answer carries. It uses two
 * constant tables of code/text pairs, searched in order: one for general and request errors, and
 * one for field labels in the 100201 to 100257 range. AnswerForReturnCode picks the table by the
 * code's range and adds the caller's error text for the two codes that take it. Anything it cannot
 * place falls back to code 8888.
 */
#include "core/ReturnCodes.h"

#include <array>

namespace halvex {

namespace {

// One code with its answer text; rows are matched on code alone, so the tables need no sort order.
struct CodeText {
    int code;
    const char* text;
};

// The declared size must equal the rows listed: a shorter list leaves zeroed rows at the end, and
// a longer one does not compile.
constexpr std::array<CodeText, 39> kErrorTexts{{
    {1001, "General Failure."},
    {1003, "Invalid Command Format."},
    {1004, "Insufficient Fields "},
    {1006, "FDMS (Datawire) API Not Initialized."},
    {1007, "Timeout on Response"},
    {1010, "User Abort."},
    {1011, "Empty command string."},
    {1500, "Database Error."},
    {1501, "Scratch Write Database Error:"},
    {2022, "Critical Stop Condition Detected -- Failed."},
    {4001, "Cardnet Response Length Error(too short)."},
    {4002, "Unable to parse response from CARDNET(Tran Type not distinguishable)."},
    {4003, ""},
    {4004, "Weak Encryption Request NOT supported."},
    {4005, "Clear Text Request NOT supported."},
    {4006, "Old Client NOT Supported"},
    {4010, "Unrecognized Request Format."},
    {4011, "Error occured while decrypting request."},
    {4012, "DEBIT Transacations Cannot be modified."},
    {4013, "Record Already Voided."},
    {4014, "Record NOT FOUND."},
    {4015, "Batch Settlement in Progress."},
    {4016, "NO records found!"},
    {4017, "Invalid Check Digit. Check Acct Number."},
    {4018, "Merchant ID Missing."},
    {4019, "TStream Type Missing."},
    {4020, kTextCouldNotEncrypt},
    {4021, "Merchant Category MUST BE restaurant to process this request."},
    {4022, "Invoice Number Missing."},
    {4023, "Reference Number Missing."},
    {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Halvex!"},
    {4025, "No Gratuity can be entered on a RETURN Transaction."},
    {4026, "EBT Transacations Cannot be modified."},
    {4027, "Halvex is Being Requested to ShutDown Restart Halvex!"},
    {4040, "Only Major Credit Cards Accepted."},
    {4050, "Batch Full - MUST Settle."},
    {4201, "ZAVORevodI Upgrade Required"},
    {4215, "Gratuity Amount too Large."},
    {8888, "Error to be defined."},
}};

// Labels that follow kFieldPrefix. Gaps in the numbering (100227, 100229, 100233 to 100247,
// 100256) have no row, so those codes answer as 8888.
constexpr std::array<CodeText, 39> kFieldLabels{{
    {100201, "Transaction Type"},
    {100202, "Operator Id"},
    {100203, "Memo"},
    {100204, "Account Number"},
    {100205, "Expiration Date"},
    {100206, "Auth Code"},
    {100207, "Reference Number"},
    {100208, "Auth Amount"},
    {100209, "Cash Back Amount"},
    {100210, "Gratuity Amount"},
    {100211, "Purchase Amount"},
    {100212, "Mag Stripe"},
    {100213, "Pin Block"},
    {100214, "DervdKey"},
    {100215, "State Code"},
    {100216, "Date of Birth"},
    {100217, "CheckType"},
    {100218, "Routing #"},
    {100219, "Invalid TranCode."},
    {100220, "Merchant ID."},
    {100221, "TStream Type."},
    {100222, "Batch Number"},
    {100223, "Batch Item Count."},
    {100224, "MICR Input Type"},
    {100225, "Driver's License"},
    {100226, "Sequence Number"},
    {100228, "Card Type"},
    {100230, "Tax Amount"},
    {100231, "Record Number"},
    {100232, "Original Authorized Amount"},
    {100248, "Prescription Amount"},
    {100249, "Vision Amount"},
    {100250, "Dental Amount"},
    {100251, "Clinical/Other Amount"},
    {100252, "Encrypted Format"},
    {100253, "Account Source"},
    {100254, "Encrypted Block"},
    {100255, "Encrypted Key"},
    {100257, "Lane ID"},
}};

constexpr const char* kFieldPrefix = "Invalid Field - ";

// Linear scan that returns the first row whose code matches, or nullptr so callers can tell an
// unknown code from a known one.
template <size_t N>
const char* Lookup(const std::array<CodeText, N>& table, int code) {
    for (const auto& row : table) {
        if (row.code == code) return row.text;
    }
    return nullptr;
}

}  // namespace

ReturnCodeAnswer AnswerForReturnCode(int code, const std::string& errorText) {
    // The field range is tested first: 100204 gives "Invalid Field - Account Number". A code in
    // the range without a label leaves this branch without returning and ends at the 8888 answer
    // below.
    if (code >= kRcFieldFirst && code <= kRcFieldLast) {
        if (const char* label = Lookup(kFieldLabels, code)) return {code, std::string(kFieldPrefix) + label};
    } else if (code == kRcHostError) {
        // 4003 carries only the caller's text; its empty table row is never read here.
        return {code, errorText};
    } else if (const char* text = Lookup(kErrorTexts, code)) {
        // 1501 appends errorText directly after "Scratch Write Database Error:". Every other
        // listed code takes its table text alone.
        return {code, code == kRcScratchWriteError ? text + errorText : std::string(text)};
    }
    // Reached for 0, 1000, 500000 or any other code without a row. 8888 has its own row, so this
    // lookup finds a text.
    return {kRcUndefined, Lookup(kErrorTexts, kRcUndefined)};
}

}  // namespace halvex
