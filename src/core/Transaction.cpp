/*
 * Implements a transaction's request parsing and answer building. Parse checks the frame's trace
 * and mode byte, cuts the key block out of the encrypted payload, decrypts and vets the field
 * list, and then hands it to the field parser. The Build methods turn the resulting kind and
 * returnCode into either a clear error frame or an encrypted result frame, and each stores that
 * frame in responseFrame. CompleteLocally and BuildServerVersionResponse end in the same builders.
 */
#include "core/Transaction.h"

#include "base/ClientFrame.h"
#include "base/log/LogWriter.h"
#include "core/CmdResponse.h"
#include "core/FieldListParser.h"
#include "core/RequestCrypto.h"
#include "core/ResponseDocument.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"

namespace halvex {

namespace {

// Splits the text after the STX into the key block (hex between DC1 and DC2) and the
// encrypted payload around it. False when there is no DC1 with a DC2 after it.
bool CutKeyBlock(std::string_view frame, size_t stx, std::string& keyBlock, std::string& payload) {
    // With "P1<DC1>AB12<DC2>P2" after the STX, keyBlock becomes "AB12" and payload becomes "P1P2".
    // The DC2 is searched for only after the DC1.
    const size_t open = frame.find(kDc1, stx + 1);
    if (open == std::string_view::npos) return false;
    const size_t close = frame.find(kDc2, open + 1);
    if (close == std::string_view::npos) return false;
    keyBlock = frame.substr(open + 1, close - open - 1);
    payload = frame.substr(stx + 1, open - stx - 1);
    payload += frame.substr(close + 1);
    return true;
}

// A decrypted request is Key=Value fields of printable text joined by FS. Anything else
// came from a key that is not the lane's (a damaged or forged key block): it is answered as
// a key block that failed, so no answer tells a forged block whose unwrap looked right from
// one whose did not.
bool IsFieldListText(std::string_view text) {
    if (text.empty()) return false;
    size_t fieldStart = 0;
    // The loop runs one step past the end so that the last field is checked like the others. Empty
    // fields from a doubled or trailing FS pass. A field needs an '=' after at least one
    // character. Any byte outside 0x20 to 0x7E fails.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == kFs) {
            const std::string_view field = text.substr(fieldStart, i - fieldStart);
            const size_t equals = field.find('=');
            if (!field.empty() && (equals == std::string_view::npos || equals == 0)) return false;
            fieldStart = i + 1;
        } else if (text[i] < 0x20 || text[i] > 0x7E) {
            return false;
        }
    }
    return true;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// TranCodes whose answer shows the request's approval code when the host gave none.
bool EchoesRequestAuthCode(int tranCodeId) {
    return tranCodeId == kTranReturn || tranCodeId == kTranVoidSale || tranCodeId == kTranVoiceAuth ||
           tranCodeId == kTranPreAuthCapture;
}

}  // namespace

void CTransaction::Parse(std::string_view frame, CCryptoService& crypto, const CParameterSnapshot& parameters,
                         int32_t openItems) {
    frameText = std::string(frame);
    // Preset so that every early return below leaves the unrecognised-format code unless a mode
    // sets its own.
    returnCode = kRcUnrecognizedFormat;
    const size_t fs = frame.find(kFs);
    if (fs == std::string_view::npos) {
        userTraceData = frameText;
        return;
    }
    userTraceData = std::string(frame.substr(0, fs));
    const size_t stx = frame.find(kStx, fs + 1);
    if (stx == std::string_view::npos) {
        userTraceData = frameText;
        return;
    }
    // The frame needs the mode byte and at least one more byte after the FS. A shorter frame keeps
    // 4010 and whatever kind it already had.
    if (frame.size() < fs + 3) return;
    // Only '2' and 'M' go on to decryption. 'A' becomes an abort, and the other listed modes end
    // with their own code. An unknown mode keeps 4010.
    switch (frame[fs + 1]) {
        case '2':
        case 'M': break;
        case 'A': kind = kKindAbort; return;
        case '0': returnCode = kRcClearText; return;
        case '1': returnCode = kRcOldClient; return;
        case 'E': returnCode = kRcWeakEncryption; return;
        default: return;
    }

    kind = kKindParsed;
    std::string payload;
    std::string fieldList;
    if (!CutKeyBlock(frame, stx, keyBlock, payload) || !DecryptRequestPayload(crypto, keyBlock, payload, fieldList) ||
        !IsFieldListText(fieldList)) {
        kind = kKindRejected;
        returnCode = kRcDecryptFailed;
        return;
    }
    // From here on, frameText holds the decrypted field list rather than the received frame, and
    // the field parser reads it in place.
    frameText = std::move(fieldList);
    CFieldListParser(*this, crypto, parameters, openItems).Parse(frameText);
    // A request whose TranCode is still invalid after field parsing is rejected, whatever kind the
    // parser left.
    if (tranCodeId == kTranInvalid) kind = kKindRejected;
}

std::string CTransaction::BuildErrorResponse() {
    const ReturnCodeAnswer answer = AnswerForReturnCode(returnCode, errorText);
    // An exclusive request keeps its exclusive marking as kKindExclusiveRejected. Every other
    // kind, an abort included, becomes kKindRejected.
    kind = (kind == kKindExclusive || kind == kKindExclusiveRejected) ? kKindExclusiveRejected : kKindRejected;
    responseFrame = FrameResponse(CCmdResponse().Document(answer.code, 'E', answer.text, userTraceData), false);
    return responseFrame;
}

std::string CTransaction::BuildResponse(const std::string& errorDocument, CCryptoService& crypto,
                                        const CParameterSnapshot& parameters) {
    switch (kind) {
        case kKindParsed:
        case kKindExclusive: {
            // For Return, VoidSale, VoiceAuth and PreAuthCapture outside Admin streams, a blank or
            // whitespace-only host approval code is replaced by the request's authCode before the
            // document is built.
            if (streamType != "Admin" && EchoesRequestAuthCode(tranCodeId) && IsBlank(hostAuthCode)) {
                hostAuthCode = authCode;
            }
            const std::string document = ResultDocument(*this, parameters);
            CLogWriter::Instance().Log("Response Built [%s] for %s", document.c_str(), clientAddress.c_str());
            return EncryptAndFrame(document, crypto);
        }
        case kKindRejected:
        // errorDocument is read only for these two kinds; an abort returns whatever responseFrame
        // already held.
        case kKindExclusiveRejected: responseFrame = FrameResponse(errorDocument, false); break;
        default: break;
    }
    return responseFrame;
}

std::string CTransaction::EncryptAndFrame(const std::string& document, CCryptoService& crypto) {
    std::string cipher;
    if (EncryptResponsePayload(crypto, keyBlock, document, cipher)) {
        responseFrame = FrameResponse(cipher, true);
    } else {
        kind = kKindRejected;
        // The fallback goes out in clear because the document itself could not be encrypted.
        responseFrame = ClearCommandFrame(kRcCouldNotEncrypt, 'E', kTextCouldNotEncrypt, userTraceData);
    }
    return responseFrame;
}

std::string CTransaction::CompleteLocally(CCryptoService& crypto, const CParameterSnapshot& parameters) {
    // Uses the same ranges as IsCompletedLocally: ids 2 to 5 and 9 to 13 are marked both approved
    // and captured.
    const bool settledThroughBatch = (tranCodeId >= kTranReturn && tranCodeId <= kTranVoiceAuth) ||
                                     (tranCodeId >= kTranPreAuthCapture && tranCodeId <= kTranPreAuthCaptureByRecordNo);
    if (settledThroughBatch) {
        isApproved = true;
        isCaptured = true;
    } else if (tranCodeId == kTranBatchSummary) {
        isAdminSuccess = true;
    } else {
        returnCode = kRcGeneralFailure;
        return BuildErrorResponse();
    }
    return BuildResponse(std::string(), crypto, parameters);
}

std::string CTransaction::BuildServerVersionResponse(CCryptoService& crypto) {
    // The version document echoes userTraceData. An encryption failure yields the clear 4020
    // answer through EncryptAndFrame.
    return EncryptAndFrame(ServerVersionDocument(userTraceData), crypto);
}

}  // namespace halvex
