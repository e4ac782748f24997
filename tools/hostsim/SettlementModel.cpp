/*
 * Keeps the settlement sessions in a map behind one mutex. Begin always creates a session under a
 * generated context and marks it refused when the header is malformed. Continue sends detail
 * messages to Detail, which adds to the session's running count and net amount, and the trailer to
 * Trailer, which checks them. A refusal sticks: once an answer does not start with "0", every
 * later record of that session is refused, and an accepted trailer marks the session complete. The
 * configured fault is shown at most once for the whole model, through Takes.
 */
#include "SettlementModel.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FieldRecord.h"
#include "base/Ascii.h"
#include "base/Money.h"
#include "core/hostrecord/HostRecordTexts.h"

namespace halvex::hostsim {

using hostrecord::kFieldAmount;
using hostrecord::kFs;
using hostrecord::kHeaderPrefix;

namespace {

constexpr std::string_view kHeaderTail =
    "@@@@\x1C"
    "98";
constexpr std::string_view kDetailPrefix = "B.95\x1C";
constexpr std::string_view kTrailerPrefix = "B.99\x1C";
constexpr std::string_view kTrailerCode = "99";
constexpr std::string_view kReturnCode = "16";
constexpr std::string_view kReversalCode = "31";
// Field numbers inside the detail and trailer field records.
constexpr int kFieldRecordNumber = 23;
constexpr int kFieldCount = 24;
constexpr int kFieldTotal = 27;
constexpr size_t kMaxDetailRecords = 2;
// Counts are compared modulo 1000 and totals modulo 10^8, matching the trailer's three-digit and
// eight-digit fields.
constexpr int64_t kCountModulus = 1000;
constexpr int64_t kTotalModulus = 100000000;

// An accepted answer starts with "0" and a refusal with "1"; Continue relies on this first byte.
std::string Accepted(std::string_view extra = {}) { return std::string("0") + kFs + "OK" + std::string(extra); }
std::string Refused(std::string_view reason) { return std::string("1") + kFs + std::string(reason); }

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); });
}

// Must stay in SettleFault's enumerator order, because the enum value is used directly as the
// index.
constexpr std::string_view kFaultNames[] = {"none",           "refuse-detail",     "lose-trailer", "short-answer",
                                            "garbled-answer", "no-control-number", "other-session"};

}  // namespace

std::string_view SettleFaultName(SettleFault fault) { return kFaultNames[static_cast<size_t>(fault)]; }

bool ParseSettleFault(std::string_view name, SettleFault& fault) {
    for (size_t i = 0; i < std::size(kFaultNames); ++i) {
        if (kFaultNames[i] == name) {
            fault = static_cast<SettleFault>(i);
            return true;
        }
    }
    return false;
}

// Called with lock_ held. The first match spends the fault for all later sessions as well.
bool CSettlementModel::Takes(SettleFault fault) {
    if (fault_ != fault || faultSpent_) return false;
    faultSpent_ = true;
    return true;
}

bool CSettlementModel::IsHeader(std::string_view record) {
    // The first field separator must be the byte just before the tail, so nothing between the
    // prefix and the tail contains one.
    return record.starts_with(kHeaderPrefix) && record.ends_with(kHeaderTail) &&
           record.find(kFs) == record.size() - kHeaderTail.size() - 1;
}

std::string CSettlementModel::Begin(std::string_view header, std::string& context) {
    const bool valid = IsHeader(header);
    std::lock_guard<std::mutex> guard(lock_);
    // At the limit, the session with the lowest serial (the oldest one begun) is dropped before
    // the new one is added, even if it is still active.
    if (sessions_.size() >= kMaxSessions) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.serial < b.second.serial;
        });
        sessions_.erase(oldest);
    }
    Session session;
    session.serial = ++serial_;
    session.refused = !valid;
    char text[32];
    // Serial 7 gives the context "SIMSC0000000007". Serials only grow, so contexts never repeat
    // within one run.
    std::snprintf(text, sizeof text, "SIMSC%010llu", static_cast<unsigned long long>(session.serial));
    context = text;
    sessions_.emplace(context, session);
    // A refused header still gets a context, so TerminateSession can find and end its session.
    return valid ? Accepted() : Refused("INVALID HEADER");
}

bool CSettlementModel::Continue(const std::string& context, std::string_view payload, std::string& answer,
                                SettleFault& applied) {
    applied = SettleFault::None;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = sessions_.find(context);
    // An unknown context, for example one dropped at the session limit, returns false and leaves
    // answer untouched.
    if (it == sessions_.end()) return false;
    Session& session = it->second;
    if (session.refused) {
        answer = Refused("SESSION REFUSED");
    } else if (session.complete) {
        answer = Refused("SESSION COMPLETE");
    } else if (payload.starts_with(kDetailPrefix)) {
        answer = Detail(session, payload.substr(kDetailPrefix.size()));
        // RefuseDetail replaces only an accepted answer, so a detail that is already refused for
        // its own reason does not spend the fault.
        if (answer[0] == '0' && Takes(SettleFault::RefuseDetail)) {
            applied = SettleFault::RefuseDetail;
            answer = Refused("DETAIL REFUSED");
        }
    } else if (payload.starts_with(kTrailerPrefix)) {
        answer = Trailer(session, payload.substr(kTrailerPrefix.size()));
        // Takes succeeds only for the configured fault, so at most one of these is applied.
        for (const SettleFault fault : {SettleFault::LoseTrailer, SettleFault::ShortAnswer, SettleFault::GarbledAnswer,
                                        SettleFault::NoControlNumber, SettleFault::OtherSession}) {
            if (answer[0] == '0' && Takes(fault)) applied = fault;
        }
        if (applied == SettleFault::ShortAnswer) answer = "0";
        if (applied == SettleFault::GarbledAnswer) answer = "\x7F\x01" + answer;
        // Drops the control number that Trailer appended.
        if (applied == SettleFault::NoControlNumber) answer = Accepted();
    } else {
        answer = Refused("UNKNOWN RECORD");
    }
    // Checked on the final answer, so a garbled trailer answer, whose first byte is no longer "0",
    // also marks the session refused.
    if (answer[0] != '0') session.refused = true;
    return true;
}

std::string CSettlementModel::Detail(Session& session, std::string_view records) {
    size_t pos = 0;
    size_t read = 0;
    while (pos < records.size()) {
        if (read == kMaxDetailRecords) return Refused("TOO MANY RECORDS");
        CFieldRecord record;
        std::string error;
        if (!record.Read(records, pos, error)) return Refused("INVALID DETAIL");
        const std::string* amount = record.Field(kFieldAmount);
        const std::string* number = record.Field(kFieldRecordNumber);
        if (!amount || !AllDigits(*amount) || !number || !AllDigits(*number)) return Refused("INVALID DETAIL");
        // The record number must be the next one modulo 1000. For example, with a count of 999 the
        // next record must be numbered 0.
        if (CentsValue(*number) != (session.count + 1) % kCountModulus) return Refused("RECORD NUMBER OUT OF SEQUENCE");
        const bool credit = record.Code() == kReturnCode || record.Code() == kReversalCode;
        // Returns and reversals subtract: an item of 500 and a return of 200 leave a net of 300.
        session.net += credit ? -CentsValue(*amount) : CentsValue(*amount);
        // count and net change record by record, so a message refused at its second record keeps
        // the first record's effect; the refusal ends the session anyway.
        ++session.count;
        ++read;
    }
    // A detail message with no records is refused.
    return read == 0 ? Refused("EMPTY DETAIL") : Accepted();
}

std::string CSettlementModel::Trailer(Session& session, std::string_view rest) {
    size_t pos = 0;
    CFieldRecord record;
    std::string error;
    // The trailer must be one field record that fills the rest exactly, with the trailer code.
    if (!record.Read(rest, pos, error) || pos != rest.size() || record.Code() != kTrailerCode) {
        return Refused("INVALID TRAILER");
    }
    const std::string* count = record.Field(kFieldCount);
    const std::string* total = record.Field(kFieldTotal);
    // The count must be exactly three digits and the total exactly eight.
    if (!count || !total || count->size() != 3 || total->size() != 8 || !AllDigits(*count) || !AllDigits(*total)) {
        return Refused("INVALID TRAILER");
    }
    if (CentsValue(*count) != session.count % kCountModulus) return Refused("COUNT MISMATCH");
    // The absolute net is compared, so a net of -300 matches a total of 00000300.
    if (CentsValue(*total) != (session.net < 0 ? -session.net : session.net) % kTotalModulus) {
        return Refused("TOTAL MISMATCH");
    }
    session.complete = true;
    char control[16];
    // Control numbers are shared by all sessions and wrap after 999999; the first accepted trailer
    // gets "000001".
    std::snprintf(control, sizeof control, "%06u", ++controlNumber_ % 1000000);
    return Accepted(control);
}

bool CSettlementModel::End(const std::string& context) {
    std::lock_guard<std::mutex> guard(lock_);
    // Erases refused and complete sessions alike.
    return sessions_.erase(context) > 0;
}

size_t CSettlementModel::OpenSessions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessions_.size();
}

}  // namespace halvex::hostsim
