#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "SimEnvelope.h"

namespace halvex::hostsim {

// One line of the journal: what arrived and how it was answered.
struct JournalEntry {
    std::string host;  // the listening address that received it
    uint64_t connection = 0;
    std::string httpHost;  // the Host header
    DatawireRequest request;
    std::string answer;  // the reply payload (no card data in it)
    std::string statusCode;
    int returnCode = 0;
    int httpStatus = 200;
    std::string rule;  // the amount rule or "" for requests without one
    std::string fault;  // the fault applied, "none" for a normal answer
    std::string route = "datawire";  // "dial" for a record that came over the modem
    std::string lrc;  // dial only: the LRC byte received, two hex digits
    bool lrcOk = true;  // dial only: whether it matched the record
};

// The record of every request received: one JSON object per line, appended and flushed
// at once so a test can read it while the simulator runs. Card data never reaches it:
// payloads are written with card numbers cut to their last four digits and expiry dates,
// tracks, PIN blocks and CVVs replaced by "X". Owned by main; thread-safe.
class CRequestJournal {
public:
    ~CRequestJournal();
    bool Open(const std::string& path, std::string& error);
    void Record(const JournalEntry& entry);

    // A payload as the journal writes it: authorisation records and settlement details
    // with their card fields masked, anything unreadable with its long digit runs masked.
    static std::string MaskedPayload(DatawireKind kind, std::string_view payload);

    // text as a JSON string literal (quotes included).
    static std::string JsonString(std::string_view text);

private:
    std::mutex lock_;
    FILE* file_ = nullptr;
    uint64_t sequence_ = 0;
};

}  // namespace halvex::hostsim
