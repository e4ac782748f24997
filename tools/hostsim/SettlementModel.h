#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace halvex::hostsim {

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

    // Answers a detail message or the trailer. False when the context names no session.
    bool Continue(const std::string& context, std::string_view payload, std::string& answer);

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

    mutable std::mutex lock_;
    std::map<std::string, Session> sessions_;
    uint64_t serial_ = 0;
    uint32_t controlNumber_ = 0;
};

}  // namespace halvex::hostsim
