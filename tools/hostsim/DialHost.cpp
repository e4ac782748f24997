/*
 * Runs the dial host's side of one call. Receive feeds each received byte to the frame reader and
 * acts on each step: it answers a good record, sends NAK then ENQ for a record with a bad LRC,
 * resends the last framed reply on a NAK, and invites the next record with ENQ on an ACK. Answer
 * applies the faults that hit one record only, using the spent flags shared with every other call,
 * and then the silence and carrier-loss faults. Reply chooses the model by the record's form and
 * keeps the call's settlement session context between records. Each complete frame, with a good or
 * bad LRC, leaves one journal entry.
 */
#include "DialHost.h"

#include <cstdio>

namespace halvex::hostsim {

namespace {

constexpr std::string_view kSettleRecordPrefix = "B.";
constexpr std::string_view kMultiLanePrefix = "T.";

// The cast prints the byte's unsigned value as two uppercase hex digits, so 0xE1 gives "E1" and
// not a sign-extended negative.
std::string Hex(char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(byte));
    return text;
}

}  // namespace

DialOutput CDialHost::Receive(std::string_view bytes) {
    DialOutput out;
    for (const char byte : bytes) {
        switch (reader_.Feed(byte)) {
            case CDialFrameReader::Step::kRecord: Answer(reader_.Record(), reader_.ReceivedLrc(), out); break;
            case CDialFrameReader::Step::kBadLrc: {
                JournalEntry entry = Entry(reader_.ReceivedLrc());
                entry.lrcOk = false;
                entry.request.payload = reader_.Record();
                entry.fault = "bad-lrc-received";
                journal_.Record(entry);
                out.bytes += dialframe::kNak;
                out.bytes += dialframe::kEnq;
                break;
            }
            case CDialFrameReader::Step::kOutside:
                // lastReply_ holds the reply framed with its true LRC, so a resend after a bad-lrc
                // fault goes out correct. A NAK before any reply sends nothing.
                if (byte == dialframe::kNak && !lastReply_.empty()) out.bytes += lastReply_;
                if (byte == dialframe::kAck) {
                    // replied_ is set just below, so only the call's first acknowledged reply is
                    // hit. The flag then replaces the ENQ, and no further record is invited.
                    if (faults_.dropAfterReply && !replied_)
                        out.dropCarrierSoon = true;
                    else
                        out.bytes += dialframe::kEnq;  // ready for the next record
                    replied_ = true;
                }
                break;
            case CDialFrameReader::Step::kNone: break;
        }
        // After carrier loss, the bytes left in this read are not processed.
        if (out.dropCarrier) break;
    }
    return out;
}

JournalEntry CDialHost::Entry(char lrc) const {
    JournalEntry entry;
    entry.host = "modem";
    entry.connection = call_;
    entry.route = "dial";
    entry.lrc = Hex(lrc);
    entry.fault = "none";
    return entry;
}

void CDialHost::Answer(const std::string& record, char lrc, DialOutput& out) {
    JournalEntry entry = Entry(lrc);
    entry.request.payload = record;
    // exchange(true) returns the earlier value. Of all calls sharing spent_, only the first record
    // to get here is answered NAK ENQ. lastReply_ is left as it was.
    if (faults_.nakEnq && !spent_.nakEnq.exchange(true)) {
        entry.fault = "nak-enq";
        journal_.Record(entry);
        out.bytes += dialframe::kNak;
        out.bytes += dialframe::kEnq;
        return;
    }
    bool silent = faults_.silence;
    const std::string reply = Reply(record, entry, silent);
    // silent comes from the silence fault or from Reply (no reply, drop, lost trailer). A more
    // specific fault that Reply set takes the place of "silence" in the journal.
    if (silent) {
        if (entry.fault == "none") entry.fault = "silence";
        journal_.Record(entry);
        return;
    }
    entry.answer = reply;
    // This is stored before the LRC is spoiled, so a later NAK gets the correct frame.
    lastReply_ = dialframe::Frame(reply);
    std::string frame = lastReply_;
    if (faults_.badLrc && !spent_.badLrc.exchange(true)) {
        // Only the last byte, the LRC, changes, in its lowest bit: 0x4B would go out as 0x4A.
        frame.back() = static_cast<char>(frame.back() ^ 0x01);
        entry.fault = "bad-lrc";
    }
    out.bytes += dialframe::kAck;
    if (faults_.carrierLoss) {
        entry.fault = "carrier-loss";
        // The ACK has already gone out. Then only the first half of the frame is sent: an 11-byte
        // frame sends 5 bytes, and the call ends.
        out.bytes += frame.substr(0, frame.size() / 2);
        out.dropCarrier = true;
    } else {
        out.bytes += frame;
    }
    journal_.Record(entry);
}

std::string CDialHost::Reply(const std::string& record, JournalEntry& entry, bool& silent) {
    // Detail and trailer records are tested first, so they never reach IsHeader or the
    // authorisation model.
    if (record.starts_with(kSettleRecordPrefix)) {
        entry.request.kind = DatawireKind::SessionTransaction;
        entry.request.sessionContext = sessionContext_;
        std::string answer;
        SettleFault shown = SettleFault::None;
        // When the model will not continue this session, the record gets a fixed decline rather
        // than silence.
        if (!settlement_.Continue(sessionContext_, record, answer, shown)) return "1\x1CNO SETTLEMENT";
        if (shown != SettleFault::None) entry.rule = "settle-" + std::string(SettleFaultName(shown));
        if (shown == SettleFault::LoseTrailer) silent = true;
        return answer;
    }
    if (CSettlementModel::IsHeader(record)) {
        entry.request.kind = DatawireKind::InitiateSession;
        const std::string answer = settlement_.Begin(record, sessionContext_);
        entry.request.sessionContext = sessionContext_;
        return answer;
    }
    entry.request.kind = DatawireKind::Transaction;
    // A record of a multi-lane site comes with "T." where the model expects "E.".
    std::string normal = record;
    // Only the first character changes: "T.…" becomes "E.…". The journal keeps the record as it
    // was received.
    if (normal.starts_with(kMultiLanePrefix)) normal[0] = 'E';
    AuthorizationDecision decision = authorization_.Decide(normal);
    entry.rule = decision.rule;
    // Only these two faults silence the dial line. Other faults in the decision are ignored here:
    // the reply goes out as decided, and entry.fault stays as Answer set it.
    if (decision.fault == SimFault::NoReply || decision.fault == SimFault::Drop) {
        silent = true;
        entry.fault = SimFaultName(decision.fault);
    }
    return std::move(decision.reply);
}

}  // namespace halvex::hostsim
