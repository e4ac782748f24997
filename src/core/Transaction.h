#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// Kinds of a transaction (`kind`): what the parse made of a request.
enum TransactionKind : uint32_t {
    kKindParsed = 0,
    kKindAbort = 1,
    kKindRejected = 2,
    kKindExclusive = 3,  // BatchClose, DeleteHolds
    kKindExclusiveRejected = 4,  // an exclusive request answered with an error
};

// Account classes (`accountClass`).
enum AccountClass : int32_t {
    kAccountCredit = 0,  // also record-number operations, BatchSummary, ServerVersion
    kAccountDebit = 1,
    kAccountBatchAdmin = 2,  // BatchClose, DeleteHolds
};

class CCryptoService;
class CParameterSnapshot;
class CSequenceCounter;
class IClock;

// One transaction from its request frame to its response frame: the request fields, the
// host record and reply, the results and the finished answer. A value type: it is copied
// whole into and out of the transaction queue, and every thread works on its own copy;
// nobody shares one by pointer. The fields keep their fixed order.
class CTransaction {
public:
    // All texts empty except tranCodeName "INVALID" and settleData (20 blanks);
    // returnCode 1000, kind 2 (rejected), flags false, numbers 0.
    CTransaction() = default;

    // Reads a request frame (ETX already removed): the mode, the key block and the
    // encrypted field list, then the fields and their checks. Never throws on any input.
    // Afterwards `kind` is 0 (3 for exclusive batch work) with a non-zero tranCodeId for an
    // accepted request, 1 for an abort, 2 for a rejection with `returnCode` set. The
    // crypto service opens the payload (and card-reader data); openItems, the open batch's
    // item count, decides the batch-full check; the merchant category in force decides
    // whether pre-authorisations and a separate authorised amount are taken.
    void Parse(std::string_view frame, CCryptoService& crypto, const CParameterSnapshot& parameters, int32_t openItems);

    // The clear error answer for `returnCode`; stores and returns `responseFrame`.
    std::string BuildErrorResponse();

    // The final answer for `kind`: 0 and 3 the encrypted RStream result (or the clear 4020
    // answer when it cannot be encrypted), 2 and 4 errorDocument in clear, 1 unchanged.
    // The result names the merchant and terminal IDs in force. Stores and returns
    // `responseFrame`.
    std::string BuildResponse(const std::string& errorDocument, CCryptoService& crypto,
                              const CParameterSnapshot& parameters);

    // Marks a transaction that needs no host approved and captured (a batch summary
    // successful) and builds its answer; other TranCodes get the 1001 error answer.
    std::string CompleteLocally(CCryptoService& crypto, const CParameterSnapshot& parameters);

    // The encrypted server version answer (the clear 4020 answer when it cannot be
    // encrypted). Stores and returns `responseFrame`.
    std::string BuildServerVersionResponse(CCryptoService& crypto);

    // Host record: resets settleData, builds the authorisation (or reversal) record for
    // tranCodeId into hostRequest and fills settleData's type, entry mode and condition
    // codes. Reads merchant parameters 1, 2 and 13 in force; dates and the debit reference
    // come from the clock (the system clock without one).
    void BuildHostRequest(const CParameterSnapshot& parameters);
    void BuildHostRequest(const CParameterSnapshot& parameters, const IClock& clock);

    // Host reply: reads hostResponse into the result fields (approval, partial approval,
    // decline, balance, AVS and CVV results, reference data, token, settleData positions 2
    // to 4) and builds the final answer into responseFrame. Any bytes are safe to read.
    // An approved reply takes its record number from the sequence counter.
    void InterpretHostResponse(CCryptoService& crypto, const CParameterSnapshot& parameters, CSequenceCounter& sequence,
                               const IClock& clock);

    // Empties what a host answer filled (result texts, batch totals, flags, hostResponse,
    // hostErrorCode), keeping the request, hostRequest and responseRefNo (the debit
    // reference the record went out with, which its reversal must carry), so the record
    // can be sent again.
    void ClearHostResults();

    std::string keyBlock;
    int32_t returnCode = 1000;
    int32_t accountClass = 0;
    int32_t status = 0;
    uint32_t kind = kKindRejected;
    int32_t tranCodeId = 0;
    std::string streamType;
    std::string userTraceData;
    std::string authCode;
    std::string frameText;
    std::string responseFrame;
    std::string tranCodeName = "INVALID";
    std::string refNo;
    std::string invoiceNo;
    std::string clientAddress;
    std::string account;
    std::string expDate;
    std::string cardData;
    std::string cardType;
    std::string cardholderName;
    std::string pinBlock;
    std::string derivedKey;
    std::string avsAddress;
    std::string avsZip;
    std::string acqRefData;
    std::string cvvData;
    std::string merchantId;
    std::string authorizeAmount;
    std::string cashBackAmount;
    std::string gratuityAmount;
    std::string purchaseAmount;
    std::string fsaPrescription;
    std::string fsaVision;
    std::string fsaDental;
    std::string fsaClinical;
    std::string originalAuthorized;
    std::string recordNo;
    bool isSwiped = false;
    bool hasZip = false;
    bool isDuplicateOverride = false;
    bool hasCvv = false;
    bool isContactless = false;
    bool allowPartialAuth = false;
    std::string operatorId;
    std::string memo;
    std::string terminalId;
    std::string laneKey;
    std::string cvvResult;
    std::string avsResult;
    std::string settleData = std::string(20, ' ');
    std::string originalToken;
    std::string originalSettleData;
    bool isApproved = false;
    bool isCaptured = false;
    bool isAdminSuccess = false;
    bool isPartialApproval = false;
    int32_t hostErrorCode = 0;
    std::string hostDate;
    std::string hostTime;
    std::string hostRequest;
    std::string hostResponse;
    std::string hostAuthCode;
    std::string responseRefNo;
    std::string errorText;
    std::string responseText;
    std::string responseRecordNo;
    std::string balanceAmount;
    std::string responseAcqRefData;
    std::string accountToken;
    std::string adminText;
    std::string batchNo;
    std::string batchItemCount;
    std::string netBatchTotal;
    std::string creditPurchaseCount;
    std::string creditPurchaseAmount;
    std::string creditReturnCount;
    std::string creditReturnAmount;
    std::string debitPurchaseCount;
    std::string debitPurchaseAmount;
    std::string debitReturnCount;
    std::string debitReturnAmount;
    std::string controlNo;
    int32_t queueId = 0;
    // The STORE_AND_FORWARD row that stands for this host exchange until its outcome is
    // recorded (an intent, or a reversal's own row); 0 for none. While it is set, a final
    // status belongs to the database thread, which records the outcome and clears it.
    int64_t storeRowId = 0;
    // Why the outcome of a failed host exchange is unknown (the record may have reached the
    // host); empty when the failure is certain. The authorisation is then reversed.
    std::string doubtReason;
    int32_t reversalAttempt = 0;
    bool useDialRetry = false;
    // A settlement record handed to the dial link, and whether it opens the call (header).
    std::string dialRecord;
    bool dialFirstMessage = false;
    std::string clientId;

private:
    // Encrypts an answer document under the key block and frames it; on failure the
    // request becomes rejected and gets the clear 4020 answer.
    std::string EncryptAndFrame(const std::string& document, CCryptoService& crypto);
};

}  // namespace halvex
