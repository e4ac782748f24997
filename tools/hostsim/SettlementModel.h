#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace halvex::hostsim {

// A settlement misbehaviour chosen by --settle-fault; it hits the first session that
// reaches its record, once.
enum class SettleFault {
    None,
    RefuseDetail,  // the first detail message is refused "DETAIL REFUSED"
    LoseTrailer,  // the trailer is taken, its connection closed without an answer
    ShortAnswer,  // the trailer is answered "0"
    GarbledAnswer,  // the trailer is answered with bytes in front of "0" FS "OK"
    NoControlNumber,  // the trailer is answered "0" FS "OK" alone
    OtherSession,  // the trailer's answer names another session context
};

// The --settle-fault names, in enum order (None is "none").
std::string_view SettleFaultName(SettleFault fault);
// False for an unknown name.
bool ParseSettleFault(std::string_view name, SettleFault& fault);

// The simulated settlement host. A session starts with the header record (InitiateSession)
// and is then known by its session context; each detail message (one or two detail records)
// and the trailer come as SessionTransaction payloads, and TerminateSession ends it. The
// model checks each record's form, the record numbers (1, 2, 3 ... as their last three
// digits), and that the trailer's count and total equal what the details carried: the net
// of the items' field 3 amounts, items with code "16" (returns) and "31" (reversals) counting
// negative, its absolute value compared. Answers: "0" FS "OK" for an accepted record, "0"
// FS "OK" + control number for an accepted trailer, "1" FS reason for a refusal.
// One instance per simulator; thread-safe (sessions may move between connections).
class CSettlementModel {
public:
    // Starts a session for a header record. Returns the answer; `context` gets the new
    // session context (also for a refused header, so that the terminate finds it).
    std::string Begin(std::string_view header, std::string& context);

    // Whether a record has the form of a settlement header.
    static bool IsHeader(std::string_view record);

    // The one misbehaviour to show; set before the first session.
    void SetFault(SettleFault fault) { fault_ = fault; }

    // Answers a detail message or the trailer. False when the context names no session.
    // `applied` tells a misbehaviour shown in this answer (the ones the model cannot show in
    // the answer text are the caller's to carry out).
    bool Continue(const std::string& context, std::string_view payload, std::string& answer, SettleFault& applied);

    // Ends a session; false when the context names none.
    bool End(const std::string& context);

    size_t OpenSessions() const;

    static constexpr size_t kMaxSessions = 64;  // the oldest is dropped beyond this

private:
    struct Session {
        uint64_t serial = 0;
        bool refused = false;
        bool complete = false;
        int64_t count = 0;
        int64_t net = 0;
    };
    std::string Detail(Session& session, std::string_view payload);
    std::string Trailer(Session& session, std::string_view payload);
    // Whether `fault` is the one to show now (it is then spent).
    bool Takes(SettleFault fault);

    mutable std::mutex lock_;
    std::map<std::string, Session> sessions_;
    uint64_t serial_ = 0;
    uint32_t controlNumber_ = 0;
    SettleFault fault_ = SettleFault::None;
    bool faultSpent_ = false;
};

}  // namespace halvex::hostsim
