#pragma once

#include <string>

namespace halvex {

// Return codes a client sees in QPXXReturnCode, with the texts that go with them. The
// table itself and the field labels live in ReturnCodes.cpp, in one place.
enum ReturnCode : int {
    kRcOk = 0,  // every result and interim answer
    kRcCreated = 1000,
    kRcGeneralFailure = 1001,
    kRcInvalidCommandFormat = 1003,
    kRcUserAbort = 1010,
    kRcDatabaseError = 1500,
    kRcScratchWriteError = 1501,
    kRcCriticalStop = 2022,  // every request while a critical stop is recorded
    kRcHostReplyUnparsable = 4002,
    kRcHostError = 4003,
    kRcWeakEncryption = 4004,
    kRcClearText = 4005,
    kRcOldClient = 4006,
    kRcUnrecognizedFormat = 4010,
    kRcDecryptFailed = 4011,
    kRcDebitNotModifiable = 4012,
    kRcAlreadyVoided = 4013,
    kRcRecordNotFound = 4014,
    kRcBatchSettlementInProgress = 4015,
    kRcNoRecordsFound = 4016,
    kRcInvalidCheckDigit = 4017,
    kRcMerchantIdMissing = 4018,
    kRcTStreamMissing = 4019,
    kRcCouldNotEncrypt = 4020,
    kRcNotRestaurant = 4021,
    kRcInvoiceMissing = 4022,
    kRcRefNoMissing = 4023,
    kRcAuthThreadFailed = 4024,
    kRcShuttingDown = 4027,
    kRcOnlyMajorCards = 4040,
    kRcBatchFull = 4050,
    kRcClientIdMissing = 4201,
    kRcGratuityTooLarge = 4215,
    kRcUndefined = 8888,
    kRcServerVersion = 500000,

    kRcFieldFirst = 100201,
    kRcFieldTranType = 100201,
    kRcFieldAccount = 100204,
    kRcFieldExpDate = 100205,
    kRcFieldAuthCode = 100206,
    kRcFieldAuthAmount = 100208,
    kRcFieldCashBack = 100209,
    kRcFieldGratuity = 100210,
    kRcFieldPurchase = 100211,
    kRcFieldMagStripe = 100212,
    kRcFieldPinBlock = 100213,
    kRcFieldDervdKey = 100214,
    kRcFieldTranCode = 100219,
    kRcFieldTStream = 100221,
    kRcFieldRecordNo = 100231,
    kRcFieldOriginalAuthorized = 100232,
    kRcFieldFsaPrescription = 100248,
    kRcFieldFsaVision = 100249,
    kRcFieldFsaDental = 100250,
    kRcFieldFsaClinical = 100251,
    kRcFieldEncryptedFormat = 100252,
    kRcFieldEncryptedBlock = 100254,
    kRcFieldEncryptedKey = 100255,
    kRcFieldLaneId = 100257,
    kRcFieldLast = 100257,
};

// What an error answer writes for a return code. Codes outside the table (and field
// codes without a label) become 8888 "Error to be defined."; 1501 appends errorText to
// its text and 4003 is errorText itself; field codes get "Invalid Field - " in front.
struct ReturnCodeAnswer {
    int code;
    std::string text;
};
ReturnCodeAnswer AnswerForReturnCode(int code, const std::string& errorText);

// Texts of the error answers that other parts build themselves.
inline constexpr const char* kTextCouldNotEncrypt = "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.";

}  // namespace halvex
