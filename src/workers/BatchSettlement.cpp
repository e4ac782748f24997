/*
 * Uploads the open, unheld batch items to the processor and records the outcome in a settlement
 * journal. SendBatch guards a run against a stop. Settle refuses while an earlier upload is in
 * doubt, then reads the items and begins a journal entry. Upload sends a header, detail messages
 * and a trailer over Datawire or the dial link. Conclude then closes the batch, resolves the entry
 * as not settled, or notes it in doubt. Each exchange leaves its reply in answer_ and its failure
 * text in error_ for Ended, Conclude and InDoubt. link_ and channel_ point at objects local to
 * Upload.
 */
#include "workers/BatchSettlement.h"

#include <cstdlib>
#include <utility>

#include "base/CriticalStop.h"
#include "base/Money.h"
#include "base/config/ParameterSet.h"
#include "base/log/LogWriter.h"
#include "batch/BatchClose.h"
#include "batch/BatchNumber.h"
#include "batch/BatchRecords.h"
#include "batch/BatchSet.h"
#include "batch/BatchTexts.h"
#include "batch/SettlementAnswer.h"
#include "batch/SettlementRecords.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "core/ClientRefGenerator.h"
#include "core/ReturnCodes.h"
#include "core/ServerContext.h"
#include "core/TransactionQueue.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireChannel.h"
#include "host/datawire/DatawireLink.h"
#include "host/datawire/HostList.h"
#include "host/datawire/HostSession.h"
#include "platform/Tick.h"
#include "security/CryptoService.h"
#include "workers/DialHandOff.h"
#include "workers/HostTransport.h"
#include "workers/SettlementTraffic.h"

namespace halvex {

namespace {

// kDone also covers a refusal that was answered with its text. kNotDelivered covers both a failed
// exchange and an in-doubt outcome.
constexpr int kDone = 1000;
constexpr int kUnreadable = 1500;
constexpr int kNotDelivered = 4003;
constexpr int kNothingToSettle = 4016;
// Five items, for example, go out as three detail messages of 2, 2 and 1 records, numbered 1 to 5.
constexpr int kRecordsPerMessage = 2;

constexpr const char* kCloseFilter = "IsOpen = 1 AND IsHeld = 0";
constexpr const char* kBatchClosed = "Batch Closed.";
constexpr const char* kUnreadableItem = "Settlement Item Card Data Could Not Be Read";
constexpr const char* kNoControlNumber = "Settlement Accepted Without Control Number";
constexpr const char* kUnreadableAnswer = "Settlement Answer Could Not Be Read";
constexpr const char* kNoTrailerAnswer = "No Answer To The Settlement Trailer";
constexpr const char* kCloseNotStored = "Settlement Accepted But The Close Was Not Stored [%s]";
constexpr const char* kJournalError = "Database Error In The Settlement Journal [%s]";
constexpr const char* kInDoubtLog = "Settlement In Doubt: Batch %s, %d Items, Net %s - %s";
constexpr const char* kInDoubtText =
    "Settlement In Doubt: Batch %s, %d Items, Net %s, Uploaded %s - The Outcome Must Be Confirmed With The "
    "Processor";

}  // namespace

CBatchSettlement::CBatchSettlement(mvCDatabase& database, CServerContext& context, CLogWriter& log,
                                   CBatchRecords& records, CCriticalStop& criticalStop)
    : database_(database), context_(context), log_(log), records_(records), criticalStop_(criticalStop) {}

// Returns true when the upload must stop. An undelivered record stops it with the exchange's error
// and kNotDelivered. A delivered answer that is not an acceptance stops it as a completed refusal,
// with the refusal text built into the response and kDone. Only a delivered, accepted record lets
// the upload go on.
bool CBatchSettlement::Ended(bool delivered, CTransaction& t, int& result) {
    if (!delivered) {
        t.errorText = error_;
        result = kNotDelivered;
        return true;
    }
    if (IsSettlementAccepted(answer_)) return false;
    t.isAdminSuccess = false;
    t.adminText = SettlementRefusalText(answer_);
    t.BuildResponse(std::string(), context_.crypto, context_.parameters);
    result = kDone;
    return true;
}

bool CBatchSettlement::Deliver(Stage stage, const std::string& record, CTransaction& t) {
    // answered_ keeps whether the latest exchange got through. The traffic line posted after the
    // upload reads it.
    answered_ = dial_ ? DialExchange(record, stage == Stage::Header, t) : DatawireExchange(stage, record);
    return answered_;
}

bool CBatchSettlement::DatawireExchange(Stage stage, const std::string& record) {
    bool delivered = false;
    switch (stage) {
        case Stage::Header: delivered = SendSettleHeader(*link_, *channel_, record); break;
        case Stage::Detail: delivered = SendSettleDetail(*link_, *channel_, record); break;
        case Stage::Trailer: delivered = SendSettleTrailer(*link_, *channel_, record); break;
    }
    // Reply and error text are taken whether or not the send succeeded, replacing those of the
    // previous exchange.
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
            // An answer that is not the dial-reply status is a failure whose text comes from the
            // entry.
            if (current.status == kStatusDialReplied) {
                answer_ = current.hostResponse;
                return true;
            }
            error_ = current.errorText;
            return false;
        case DialWait::kEntryGone: error_.clear(); return false;
        case DialWait::kNoDialLink: error_ = hosttext::kModemNoInitResponse; return false;
        case DialWait::kCut: break;
    }
    error_ = hosttext::kExchangeCut;
    return false;
}

std::string CBatchSettlement::InDoubtText(const SettlementEntry& entry) {
    return FormatBatchText(kInDoubtText, entry.batchNo.c_str(), entry.itemCount,
                           FormatCents(std::to_string(entry.netCents)).c_str(),
                           FormatLocalTime(entry.uploadedAt, "%Y-%m-%d %H:%M:%S").c_str());
}

// A stop takes no new upload, and waits for one that has begun (settlementInFlight) before it
// cuts the host exchanges. The flag goes up before the stop is looked at, so that the stop
// either sees the upload or the upload sees the stop.
int CBatchSettlement::SendBatch(CTransaction& t) {
    context_.settlementInFlight = true;
    const int result = context_.shutdown.IsSet() ? kRcShuttingDown : Settle(t);
    context_.settlementInFlight = false;
    return result;
}

int CBatchSettlement::Settle(CTransaction& t) {
    if (criticalStop_.IsCriticalStop()) return kRcCriticalStop;
    std::vector<SettlementItem> items;
    SettlementEntry entry;
    std::vector<int64_t> ids;
    int result = kDone;
    try {
        CSettlementJournal journal(database_);
        // A pending entry from an earlier upload blocks any new upload. The caller gets that
        // entry's in-doubt text instead.
        if (journal.FindPending(entry)) {
            t.errorText = InDoubtText(entry);
            log_.Log("%s", t.errorText.c_str());
            return kNotDelivered;
        }
        if (!ReadItems(items, ids, result)) return result;
        if (items.empty()) return kNothingToSettle;
        entry.batchNo = CBatchNumber::Text();
        entry.itemCount = static_cast<int>(items.size());
        // The net is the sum of each item's SignedTotal; for example, totals 1000, 250 and -300
        // give 950.
        for (const SettlementItem& item : items) entry.netCents += item.SignedTotal();
        entry.uploadedAt = context_.clock.WallTime();
        // Begun with every closed row's id before any record leaves. NotSettled, Closed and
        // InDoubt later act on this entry.
        journal.Begin(entry, ids);
    } catch (const mvCDBException& e) {
        log_.Log(kJournalError, e.m_strError.c_str());
        // A database error here comes before anything is sent.
        return kUnreadable;
    }
    const int uploaded = Upload(items, entry, t);
    // Posted whatever Upload returned.
    context_.monitor.PostNote(SettlementTrafficLine(dial_, answered_, entry, t));
    return uploaded;
}

bool CBatchSettlement::ReadItems(std::vector<SettlementItem>& items, std::vector<int64_t>& ids, int& result) {
    CBatchSet rows(database_);
    rows.m_strFilter = kCloseFilter;
    rows.m_strSort = "Id";
    if (!rows.Open()) {
        result = kUnreadable;
        return false;
    }
    for (; !rows.IsEOF(); rows.MoveNext()) {
        // The id is taken before the void check, so voided rows close with the batch even though
        // they are not uploaded.
        ids.push_back(rows.m_Id);
        if (rows.m_Status == batchtext::kStatusVoided) continue;  // closed with the batch, never uploaded
        SettlementItem item;
        // One unreadable item stops the read, so nothing is uploaded.
        if (!ReadSettlementItem(rows, context_.crypto, item)) {
            log_.Log("%s", kUnreadableItem);
            result = kUnreadable;
            return false;
        }
        items.push_back(std::move(item));
    }
    rows.Close();
    return true;
}

int CBatchSettlement::Upload(const std::vector<SettlementItem>& items, SettlementEntry& entry, CTransaction& t) {
    // The link and channel are built even when the dial link will carry every record. link_ and
    // channel_ are valid only during this call.
    CDatawireLink link(context_.clientRefs.Next(),
                       WorkerLinkServices(context_, CurrentDatawireOptions(context_), &context_.hostCut));
    CDatawireChannel channel = link.NewChannel();
    link_ = &link;
    channel_ = &channel;
    const int transport = context_.parameters.Number(kParamTransportMethod);
    answered_ = false;
    // Dial-only always uses the dial link. Dial-backup uses it from the start only while the dial
    // link is active.
    dial_ = transport == kTransportDialOnly || (transport == kTransportDialBackup && context_.dialLinkActive.IsSet());
    const std::string header =
        SettleHeaderRecord(context_.parameters.Value(kParamMerchantId), context_.parameters.Value(kParamTerminalId));
    bool delivered = Deliver(Stage::Header, header, t);
    // The fallback is taken only when the header failed over Datawire without ever connecting and
    // the transport is dial-backup. The header is then sent again over the dial link.
    if (!delivered && !dial_ && !channel.IsConnected() && transport == kTransportDialBackup) {
        dial_ = true;  // no host reached: the whole settlement goes over the dial link
        delivered = Deliver(Stage::Header, header, t);
    }
    int result = kDone;
    const bool headerAccepted = !Ended(delivered, t, result);
    if (headerAccepted && !dial_) log_.Log("Connected to [%s].", channel.GetHost().c_str());
    if (!headerAccepted || !SendDetails(items, t, result)) {
        NotSettled(entry, CSettlementJournal::State::NotSent);  // the trailer never left
        return result;
    }
    // The trailer's count and net are those of the uploaded items, which excludes voided rows.
    return Conclude(Deliver(Stage::Trailer, SettleTrailerRecord(entry.itemCount, entry.netCents), t), entry, t);
}

bool CBatchSettlement::SendDetails(const std::vector<SettlementItem>& items, CTransaction& t, int& result) {
    const bool restaurant = context_.parameters.Number(kParamMerchantCategory) == 1;
    for (size_t next = 0; next < items.size();) {
        std::string message = SettleDetailMessagePrefix();
        for (int n = 0; n < kRecordsPerMessage && next < items.size(); ++n, ++next)
            message += SettleDetailRecord(items[next], static_cast<int>(next) + 1, restaurant);
        // Each message is delivered on its own, and the first failed or refused one stops the loop
        // with result set by Ended.
        if (Ended(Deliver(Stage::Detail, message, t), t, result)) return false;
    }
    return true;
}

int CBatchSettlement::Conclude(bool delivered, SettlementEntry& entry, CTransaction& t) {
    // An undelivered trailer may still have reached the processor, so the entry is in doubt rather
    // than not settled. The reason is the exchange's error, or a fixed text when there is none.
    if (!delivered) return InDoubt(entry, error_.empty() ? kNoTrailerAnswer : error_, std::string(), t);
    switch (ReadTrailerAnswer(answer_)) {
        case TrailerOutcome::kAccepted: return Closed(entry, SettlementControlText(answer_), t);
        case TrailerOutcome::kRefused: {
            int result = kDone;
            // The refusal goes through Ended as a delivered answer, and the entry is then resolved
            // as refused.
            Ended(true, t, result);
            NotSettled(entry, CSettlementJournal::State::Refused);
            return result;
        }
        case TrailerOutcome::kUnknown: break;
    }
    // The answer could not be read as accepted or refused. A bare acceptance without a control
    // number and an unreadable answer are both in doubt, with different reasons.
    const bool bareOk = IsSettlementAccepted(answer_);
    return InDoubt(entry, bareOk ? kNoControlNumber : kUnreadableAnswer, std::string(), t);
}

int CBatchSettlement::Closed(SettlementEntry& entry, const std::string& controlNo, CTransaction& t) {
    std::string error;
    // On failure the error is recorded with the critical stop, and the entry is noted in doubt
    // together with the control number.
    if (!CBatchClose(database_, log_).Close(entry, controlNo, context_.clock.WallTime(), error)) {
        // The host has the batch but the database kept it open: an operator must look.
        criticalStop_.Record(error);
        return InDoubt(entry, FormatBatchText(kCloseNotStored, error.c_str()), controlNo, t);
    }
    // The next batch number is derived from the settled batch's number, read from its text with
    // atoi.
    CBatchNumber::Set(CBatchClose::NextBatchNumber(std::atoi(entry.batchNo.c_str())));
    std::string countError;
    // countError is not examined, so a failed refresh does not change the result.
    records_.RefreshCounters(countError);
    t.isAdminSuccess = true;
    t.adminText = kBatchClosed;
    t.controlNo = controlNo;
    t.batchItemCount = std::to_string(entry.itemCount);
    t.netBatchTotal = FormatCents(std::to_string(entry.netCents));
    t.batchNo = entry.batchNo;
    t.BuildResponse(std::string(), context_.crypto, context_.parameters);
    return kDone;
}

int CBatchSettlement::InDoubt(const SettlementEntry& entry, const std::string& reason, const std::string& controlNo,
                              CTransaction& t) {
    log_.Log(kInDoubtLog, entry.batchNo.c_str(), entry.itemCount, FormatCents(std::to_string(entry.netCents)).c_str(),
             reason.c_str());
    try {
        // A journal failure is only logged; the caller still gets kNotDelivered.
        CSettlementJournal(database_).NoteDoubt(entry.id, reason, controlNo);
    } catch (const mvCDBException& e) {
        log_.Log(kJournalError, e.m_strError.c_str());  // the entry is in doubt all the same
    }
    t.errorText = InDoubtText(entry);
    return kNotDelivered;
}

void CBatchSettlement::NotSettled(const SettlementEntry& entry, CSettlementJournal::State state) {
    try {
        // Resolved with no control number, at the current wall time.
        CSettlementJournal(database_).Resolve(entry.id, state, std::string(), context_.clock.WallTime());
    } catch (const mvCDBException& e) {
        log_.Log(kJournalError, e.m_strError.c_str());
    }
}

}  // namespace halvex
