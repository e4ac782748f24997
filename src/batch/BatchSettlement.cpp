/*
 * Runs a batch close from start to finish. SendBatch reads the open, not held, not voided rows in
 * Id order and sends a header, detail messages of up to two records each, and a trailer with the
 * item count and signed net total. These go over a Datawire link, or one record at a time through
 * the dial link's queue entry. Deliver leaves each answer in answer_ or its error in error_, and
 * Ended turns that into either continue or stop with a result code. Only after the trailer's
 * answer carries a control number does CloseOpenBatch mark the rows in one write transaction,
 * advance the batch number and recount.
 */
#include "batch/BatchSettlement.h"

#include <algorithm>
#include <ctime>

#include "base/CriticalStop.h"
#include "base/Money.h"
#include "base/config/ParameterSet.h"
#include "base/log/LogWriter.h"
#include "batch/BatchNumber.h"
#include "batch/BatchRecords.h"
#include "batch/BatchSet.h"
#include "batch/BatchTexts.h"
#include "batch/SettlementAnswer.h"
#include "batch/SettlementRecords.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "batch/db/WriteTransaction.h"
#include "core/ClientRefGenerator.h"
#include "core/ReturnCodes.h"
#include "core/ServerContext.h"
#include "core/TransactionQueue.h"
#include "host/DatawireChannel.h"
#include "host/DatawireLink.h"
#include "host/DialHandOff.h"
#include "host/HostList.h"
#include "host/HostSession.h"
#include "host/HostTexts.h"
#include "platform/Tick.h"
#include "security/CryptoService.h"

namespace halvex {

namespace {

constexpr int kDone = 1000;
constexpr int kUnreadable = 1500;
constexpr int kNotDelivered = 4003;
constexpr int kNothingToSettle = 4016;
// When there is an odd number of items, the last detail message holds one record.
constexpr int kRecordsPerMessage = 2;
constexpr const char* kShutdownText = "Server Shutting Down";

// Voids ('V') are left out of the upload, but the close filter below still takes them, so voided
// items are closed with the batch.
constexpr const char* kSettleFilter = "IsOpen = 1 AND IsHeld = 0 AND Status <> 'V'";
constexpr const char* kCloseFilter = "IsOpen = 1 AND IsHeld = 0";
constexpr const char* kBatchClosed = "Batch Closed.";
constexpr const char* kRecordClosed = "Record Closed";
constexpr const char* kUnreadableItem = "Settlement Item Card Data Could Not Be Read";
constexpr const char* kNoControlNumber = "Settlement Accepted Without Control Number";
constexpr const char* kOpenError = "Database Open Error In CloseOpenBatch - FATAL";
constexpr const char* kMarkingError =
    "Database Error During Close Batch (Exception Marking # %d) Attempting Blanket Close\r\n%s";
constexpr const char* kCloseError = "Database Error During CloseOpenBatch [%s]";
// Every open, not held row becomes 'X' here, voids included, which is why the success text warns
// about voids.
constexpr const char* kBlanketSql =
    "UPDATE BATCH SET BATCH.IsOpen = 0, BATCH.Status = 'X', BATCH.PostTime = %s, BATCH.PostDate = %s WHERE "
    "BATCH.IsOpen = 1 AND BATCH.IsHeld = 0";
constexpr const char* kBlanketWorked = " Blanket Batch Close Worked - Warning - Voids Also Marked 'X'";
constexpr const char* kBlanketFailed = "Database Error During Blanket Batch Attempting to Set Critical Stop Trigger\r\n%s";

// Today at 00:00:00 local time.
std::time_t StartOfDay(std::time_t now) {
    // localtime_r keeps the day's daylight-saving flag, so mktime gives that local midnight;
    // 14:35:10 becomes 00:00:00 on the same date.
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    return std::mktime(&local);
}

// Only the magnitude goes to FormatCents; -1250 becomes "-" in front of FormatCents("1250").
std::string SignedCents(int64_t cents) {
    const std::string text = FormatCents(std::to_string(cents < 0 ? -cents : cents));
    return cents < 0 ? "-" + text : text;
}

}  // namespace

CBatchSettlement::CBatchSettlement(mvCDatabase& database, CServerContext& context, CLogWriter& log,
                                   CBatchRecords& records, CCriticalStop& criticalStop)
    : database_(database), context_(context), log_(log), records_(records), criticalStop_(criticalStop) {}

bool CBatchSettlement::Ended(bool delivered, CTransaction& t, int& result) {
    // Not delivered ends the upload with 4003 and the send's error text; delivered and accepted
    // returns false so the caller carries on; delivered but refused builds the refusal answer and
    // ends with 1000.
    if (!delivered) {
        t.errorText = error_;
        result = kNotDelivered;
        return true;
    }
    if (IsSettlementAccepted(answer_)) return false;
    t.isAdminSuccess = false;
    t.adminText = SettlementRefusalText(answer_);
    t.BuildResponse(std::string(), context_.crypto);
    result = kDone;
    return true;
}

bool CBatchSettlement::Deliver(Stage stage, const std::string& record, CTransaction& t) {
    if (dial_) return DialExchange(record, stage == Stage::Header, t);
    bool delivered = false;
    switch (stage) {
        case Stage::Header: delivered = SendSettleHeader(*link_, *channel_, record); break;
        case Stage::Detail: delivered = SendSettleDetail(*link_, *channel_, record); break;
        case Stage::Trailer: delivered = SendSettleTrailer(*link_, *channel_, record); break;
    }
    // The reply is read whether the send succeeded or not, so answer_ and error_ always belong to
    // the latest attempt.
    answer_ = link_->GetReply().response;
    error_ = link_->GetReply().errorText;
    return delivered;
}

// Hands one record to the dial link through the queue entry of the batch close and waits
// for its answer (13), its failure (14 or 15) or the entry's end; without a running dial link it
// gives up after a dead modem's time.
bool CBatchSettlement::DialExchange(const std::string& record, bool first, CTransaction& t) {
    t.dialRecord = record;
    t.dialFirstMessage = first;
    const uint32_t handedAt = HandToDialLink(context_, t);
    CTransaction current;
    switch (AwaitDialAnswer(context_, t.queueId, handedAt, current)) {
        case DialWait::kAnswered:
            // Only the replied status counts as an answer. Any other status on an answered entry
            // is a failure carrying that entry's error text.
            if (current.status == kStatusDialReplied) {
                answer_ = current.hostResponse;
                return true;
            }
            error_ = current.errorText;
            return false;
        case DialWait::kEntryGone:
            // A vanished entry leaves errorText empty for the client.
            error_.clear();
            return false;
        case DialWait::kNoDialLink:
            error_ = hosttext::kModemNoInitResponse;
            return false;
        case DialWait::kCut:
            break;
    }
    error_ = kShutdownText;
    return false;
}

int CBatchSettlement::SendBatch(CTransaction& t) {
    // The object is reused for each close, so the totals start again from zero here.
    count_ = 0;
    net_ = 0;
    int result = kDone;
    try {
        CBatchSet rows(database_);
        rows.m_strFilter = kSettleFilter;
        rows.m_strSort = "Id";
        // Both of these returns happen before any host is contacted.
        if (!rows.Open()) return kUnreadable;
        if (rows.IsEOF()) return kNothingToSettle;

        // link_ and channel_ point at these locals; Deliver and SendDetails use them only while
        // this call runs.
        LinkServices services{CHostList::Instance(), context_.clock, &context_.monitor, &context_.hostCut};
        CDatawireLink link(CClientRefGenerator::Instance().Next(), services);
        CDatawireChannel channel;
        link_ = &link;
        channel_ = &channel;
        const int transport = GetParameterNumber(kParamTransportMethod);
        // Dial-only always dials. Dial-backup dials from the start only while the dial link is
        // flagged active; every other transport uses Datawire.
        dial_ = transport == kTransportDialOnly ||
                (transport == kTransportDialBackup && context_.dialLinkActive.IsSet());
        const std::string header = SettleHeaderRecord(GetParameter(kParamMerchantId), GetParameter(kParamTerminalId));
        bool delivered = Deliver(Stage::Header, header, t);
        // The switch happens only when no host was reached at all. A header that reached a host
        // and failed does not change route.
        if (!delivered && !dial_ && !channel.IsConnected() && transport == kTransportDialBackup) {
            dial_ = true;  // no host reached: the whole settlement goes over the dial link
            delivered = Deliver(Stage::Header, header, t);
        }
        if (Ended(delivered, t, result)) return result;
        if (!dial_) log_.Log("Connected to [%s].", channel.GetHost().c_str());
        if (!SendDetails(rows, t, result)) return result;
        // The trailer carries the count and net total built up by SendDetails.
        if (Ended(Deliver(Stage::Trailer, SettleTrailerRecord(count_, net_), t), t, result)) return result;

        const std::string control = SettlementControlText(answer_);
        if (control.size() <= 2) {  // "OK" alone: no control number, so the close is in doubt
            t.errorText = kNoControlNumber;
            log_.Log("%s", kNoControlNumber);
            return kNotDelivered;
        }
        t.isAdminSuccess = true;
        t.adminText = kBatchClosed;
        t.controlNo = control;
        // batchNo is read here, before CloseOpenBatch advances it, so the answer carries the
        // number of the batch just settled.
        t.batchItemCount = std::to_string(count_);
        t.netBatchTotal = SignedCents(net_);
        t.batchNo = CBatchNumber::Text();
        // The upload's set is closed before CloseOpenBatch opens its own set on the same database.
        rows.Close();
    } catch (const mvCDBException& e) {
        log_.Log("Database Error During SendBatch [%s]", e.m_strError.c_str());
        return kUnreadable;
    }
    // Once the host has accepted the batch, the result is 1000 even if closing fails; those
    // failures are only logged or raised as a critical stop.
    CloseOpenBatch();
    t.BuildResponse(std::string(), context_.crypto);
    return kDone;
}

bool CBatchSettlement::SendDetails(CBatchSet& rows, CTransaction& t, int& result) {
    // The merchant category parameter is read once and passed into every detail record.
    const bool restaurant = GetParameterNumber(kParamMerchantCategory) == 1;
    while (!rows.IsEOF()) {
        std::string message = SettleDetailMessagePrefix();
        for (int n = 0; n < kRecordsPerMessage && !rows.IsEOF(); ++n) {
            SettlementItem item;
            // An unreadable item stops the upload with 1500. Earlier detail messages have already
            // gone, and no trailer is sent.
            if (!ReadSettlementItem(rows, context_.crypto, item)) {
                log_.Log("%s", kUnreadableItem);
                result = kUnreadable;
                return false;
            }
            // Records are numbered from 1: with three rows the messages hold records 1 and 2, then
            // record 3.
            message += SettleDetailRecord(item, count_ + 1, restaurant);
            net_ += item.SignedTotal();
            ++count_;
            rows.MoveNext();
        }
        if (Ended(Deliver(Stage::Detail, message, t), t, result)) return false;
    }
    return true;
}

void CBatchSettlement::CloseOpenBatch() {
    const std::time_t now = context_.clock.WallTime();
    // PostTime gets the moment of closing and PostDate gets that day's midnight.
    const std::time_t today = StartOfDay(now);
    // handled is the number of the row being marked when a failure is logged.
    int handled = 0;
    bool blanket = false;
    try {
        // One commit for the whole close rather than one per row; rolled back when it ends early.
        CWriteTransaction transaction(database_);
        CBatchSet rows(database_);
        rows.m_strFilter = kCloseFilter;
        rows.m_strSort = "Id";
        if (!rows.Open()) {
            log_.Log("%s", kOpenError);
            return;
        }
        try {
            for (; !rows.IsEOF(); rows.MoveNext()) {
                ++handled;
                rows.Edit();
                if (rows.m_Status != "V") rows.m_Status = "X";
                rows.m_IsOpen = 0;
                rows.m_PostTime = now;
                rows.m_PostDate = today;
                rows.m_FreeText = kRecordClosed;
                // Keeps at most the last four characters and replaces the rest with X. Sixteen
                // characters become twelve X's plus the last four; three characters are kept
                // whole.
                const size_t keep = rows.m_eAccount.size() < 4 ? rows.m_eAccount.size() : 4;
                rows.m_eAccount = std::string(rows.m_eAccount.size() - keep, 'X') + rows.m_eAccount.substr(rows.m_eAccount.size() - keep);
                // An empty expiration stays empty.
                if (!rows.m_eExpiration.empty()) rows.m_eExpiration = "XXXX";
                // A refused update is turned into an exception so that it takes the same
                // blanket-close path as a database error.
                if (!rows.Update()) throw mvCDBException("Row not updated");
            }
        } catch (const mvCDBException& e) {
            log_.Log(kMarkingError, handled, e.m_strError.c_str());
            blanket = true;
        }
        // This runs before the commit below while the write transaction is still open. A failed
        // blanket update records a critical stop, but the commit and batch-number steps still
        // follow.
        if (blanket) BlanketClose(now);
        rows.Close();
        try {
            transaction.Commit();
        } catch (const mvCDBException& e) {
            // The host has the batch but the database kept it open: the next close would
            // settle it twice.
            log_.Log(kCloseError, e.m_strError.c_str());
            criticalStop_.Record(e.m_strError);
            return;
        }
        CBatchNumber::Set(CBatchNumber::Current() + 1);
        // The number wraps back to 1 after kLast.
        if (CBatchNumber::Current() > CBatchNumber::kLast) CBatchNumber::Set(1);
        std::string error;
        // The context counters now see only the held items left open; a failed recount is not
        // reported here.
        records_.RefreshCounters(error);
    } catch (const mvCDBException& e) {
        // Failures outside marking and commit, such as starting the transaction, are logged only,
        // with no critical stop.
        log_.Log(kCloseError, e.m_strError.c_str());
    }
}

void CBatchSettlement::BlanketClose(std::time_t now) {
    try {
        // Both timestamps come from one clock reading, and PostDate uses that day's midnight, as
        // the row-by-row path does.
        database_.ExecuteSQL(FormatBatchText(kBlanketSql, FormatLocalTime(now, "{ ts '%Y-%m-%d %H:%M:%S' }").c_str(),
                                             FormatLocalTime(now, "{ ts '%Y-%m-%d 00:00:00' }").c_str()));
        log_.Log("%s", kBlanketWorked);
    } catch (const mvCDBException& e) {
        log_.Log(kBlanketFailed, e.m_strError.c_str());
        // If even the blanket update fails, the batch may stay open after the host has it, so a
        // critical stop is recorded.
        criticalStop_.Record(e.m_strError);
    }
}

}  // namespace halvex
