// Reading the host's reply record into the result fields of a transaction and building
// the answer for its client.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "core/ReturnCodes.h"
#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "core/hostrecord/HostRecordTexts.h"
#include "core/hostrecord/HostReply.h"
#include "core/hostrecord/HostReplyGroups.h"
#include "platform/Clock.h"

namespace halvex {

using namespace hostrecord;

namespace {

constexpr size_t kSettleDataLength = 20;
constexpr size_t kSettleVisaData = 2;  // two characters from the "A0VI" group
constexpr size_t kSettlePartial = 4;
constexpr size_t kPartialAmountDigits = 12;
constexpr size_t kBalanceAuthCodeDigits = 6;
constexpr size_t kCvvResultPosition = 4;
constexpr size_t kAmexReferenceStart = 5;
constexpr size_t kAmexReferenceLength = 15;
constexpr size_t kAmexSecondStart = 26;
constexpr size_t kAmexSecondLength = 12;
constexpr size_t kCardReferenceTail = 46;  // Visa and Mastercard: the first 20 of the last 46
constexpr size_t kCardReferenceLength = 20;
constexpr size_t kVisaDataMark = 3;  // "CR" at 3 and 4, the characters at 5 and 6
constexpr size_t kVisaDataMinLength = 7;

// A ZeroAuth with address data may come back with nothing but its address result
// ("0" FS result): it then reads as approved with approval code 000000.
void InsertZeroAuthApproval(std::string& reply) {
    if (reply.size() < 3 || reply[0] != '0' || reply[1] != kFs) return;
    if (reply.size() == 3 || reply[3] == kFs) reply.insert(2, kZeroAuthApproval);
}

void SetSettleData(CTransaction& t, size_t pos, char c) {
    if (t.settleData.size() < kSettleDataLength) t.settleData.resize(kSettleDataLength, ' ');
    t.settleData[pos] = c;
}

// The host date of a reply without one: the local month and year as mmyy.
std::string LocalMonthYear(const IClock& clock) {
    const std::time_t now = clock.WallTime();
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d", local.tm_mon + 1, local.tm_year % 100);
    return text;
}

// Fields 1 and 2: captured, approved (or partially approved), or the decline text.
void ReadOutcome(CTransaction& t, const CHostReply& reply) {
    if (const std::string* captured = reply.Field(1); captured && *captured == kReplyCaptured) t.isCaptured = true;
    const std::string* response = reply.Field(2);
    if (!response) return;
    const bool approved = response->starts_with(kReplyApproved);
    const bool partial = !approved && t.allowPartialAuth && response->starts_with(kReplyPartiallyApproved);
    if (!approved && !partial) {
        t.responseText = *response;
        return;
    }
    if (partial) {
        t.isPartialApproval = true;
        SetSettleData(t, kSettlePartial, '1');
    }
    t.isApproved = true;
    t.hostAuthCode = response->substr(2);
}

// Field 5: the acquirer's reference data, kept in the form each card family sends back.
void ReadReferenceData(CTransaction& t, const std::string& group) {
    if (group.size() != kReferenceGroupLength || !group.starts_with(kReferenceGroupTag)) return;
    switch (CardFamilyOf(t.cardType)) {
        case CardFamily::Amex:
            t.responseAcqRefData = group.substr(kAmexReferenceStart, kAmexReferenceLength) +
                                   group.substr(kAmexSecondStart, kAmexSecondLength);
            break;
        case CardFamily::Visa:
        case CardFamily::Mastercard:
            t.responseAcqRefData = group.substr(group.size() - kCardReferenceTail, kCardReferenceLength);
            break;
        default: break;
    }
}

// Fields 3, 4, 5 and 7: host date, address and card verification results, reference data.
void ReadCardResults(CTransaction& t, const CHostReply& reply, const IClock& clock) {
    const std::string* date = reply.Field(3);
    t.hostDate = date ? *date : LocalMonthYear(clock);
    if (const std::string* avs = reply.Field(4)) t.avsResult = avs->substr(avs->size() - 1);
    if (const std::string* reference = reply.Field(5)) ReadReferenceData(t, *reference);
    const std::string* cvv = reply.Field(7);
    if (t.hasCvv && cvv && cvv->size() > kCvvResultPosition) t.cvvResult = cvv->substr(kCvvResultPosition, 1);
}

// Field 8: the amount a partial approval grants; nothing at all is a decline.
void ReadPartialAmount(CTransaction& t, const CHostReply& reply) {
    const std::string* field = reply.Field(8);
    if (!t.isPartialApproval || !field) return;
    const std::string amount =
        field->size() > kPartialAmountDigits ? field->substr(field->size() - kPartialAmountDigits) : *field;
    const size_t firstNonZero = amount.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        t.isApproved = false;
        t.isCaptured = false;
        t.responseText = kTextZeroPartialAuth;
        return;
    }
    t.authorizeAmount = amount.substr(firstNonZero);
}

// The balance of the additional amounts. False when a Balance transaction must be answered
// with the missing-balance error instead.
bool ReadBalance(CTransaction& t, const CHostReply& reply) {
    const std::string* amounts = reply.Group(kTagAdditionalAmounts);
    std::string balance;
    if (amounts && FindBalance(ReadAdditionalAmounts(*amounts), balance)) {
        t.balanceAmount = balance;
        if (t.tranCodeId == kTranBalance) {
            t.hostAuthCode =
                std::string(kBalanceAuthCodeDigits - std::min(balance.size(), kBalanceAuthCodeDigits), '0') + balance;
        }
        return true;
    }
    // A Balance reply without any amounts is only an error when the host approved it:
    // an approval without a balance must not reach the client as a success.
    return t.tranCodeId != kTranBalance || (!amounts && !t.isApproved);
}

// "A0VI" with "CR" at 3 and 4: its characters 5 and 6 go to positions 2 and 3 of settleData.
void ReadVisaData(CTransaction& t, const CHostReply& reply) {
    const std::string* data = reply.Group(kTagVisaData);
    if (!data || data->size() < kVisaDataMinLength || data->compare(kVisaDataMark, 2, kVisaDataCardRecord) != 0) return;
    SetSettleData(t, kSettleVisaData, (*data)[kVisaDataMark + 2]);
    SetSettleData(t, kSettleVisaData + 1, (*data)[kVisaDataMark + 3]);
}

void ReadToken(CTransaction& t, const CHostReply& reply) {
    const std::string* group = reply.Group(kTagToken);
    std::string token;
    std::string second;
    if (!group || !ReadTokenGroup(*group, token, second) || token.empty() || second.empty()) return;
    t.accountToken = std::string(kTokenPrefix) + token + kTokenSeparator + second;
}

}  // namespace

void CTransaction::InterpretHostResponse(CCryptoService& crypto, const CParameterSnapshot& parameters,
                                         CSequenceCounter& sequence, const IClock& clock) {
    isAdminSuccess = false;
    isApproved = false;
    isCaptured = false;
    std::string record = hostResponse;
    if (tranCodeId == kTranZeroAuth && hasZip) InsertZeroAuthApproval(record);
    const CHostReply reply(record);

    hostAuthCode.clear();
    if (accountClass == kAccountBatchAdmin) {
        returnCode = kRcHostReplyUnparsable;
        BuildErrorResponse();
        return;
    }
    ReadOutcome(*this, reply);
    ReadCardResults(*this, reply, clock);
    ReadPartialAmount(*this, reply);
    if (isApproved) responseRecordNo = sequence.NextFor(tranCodeId);
    if (!ReadBalance(*this, reply)) {
        isApproved = false;
        isCaptured = false;
        returnCode = kRcHostError;
        errorText = kTextNoBalance;
        BuildErrorResponse();
        return;
    }
    ReadVisaData(*this, reply);
    ReadToken(*this, reply);
    BuildResponse(std::string(), crypto, parameters);
}

void CTransaction::ClearHostResults() {
    for (std::string* text : {&hostResponse,
                              &hostDate,
                              &hostTime,
                              &hostAuthCode,
                              &errorText,
                              &responseText,
                              &responseRecordNo,
                              &balanceAmount,
                              &responseAcqRefData,
                              &accountToken,
                              &adminText,
                              &cvvResult,
                              &avsResult,
                              &responseFrame,
                              &batchNo,
                              &batchItemCount,
                              &netBatchTotal,
                              &creditPurchaseCount,
                              &creditPurchaseAmount,
                              &creditReturnCount,
                              &creditReturnAmount,
                              &debitPurchaseCount,
                              &debitPurchaseAmount,
                              &debitReturnCount,
                              &debitReturnAmount,
                              &controlNo})
        text->clear();
    isApproved = isCaptured = isAdminSuccess = isPartialApproval = false;
    hostErrorCode = 0;
}

}  // namespace halvex
