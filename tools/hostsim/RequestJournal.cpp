/*
 * Writes each journal entry as one JSON object per line, masking card data before anything is
 * written. The request kind decides how a payload is parsed: as an authorisation record or as a
 * settlement detail message. The parsed records are written back through CFieldRecord's masked
 * output, and any payload that fails to parse falls back to MaskDigitRuns. Record builds the line
 * without holding the lock and takes the mutex only to number and write it, so sequence numbers
 * follow the order of writing.
 */
#include "RequestJournal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "FieldRecord.h"
#include "core/hostrecord/HostRecordTexts.h"

namespace halvex::hostsim {

using hostrecord::kFs;

namespace {

constexpr std::string_view kDetailPrefix = "B.95\x1C";

// An authorisation record: header, then one field record to the end.
bool MaskAuthorizationRecord(std::string_view payload, std::string& masked) {
    // Everything up to and including the first field separator is kept as it is. The field record
    // must end exactly at the end of the payload; otherwise the caller falls back to digit-run
    // masking.
    if (!payload.starts_with(hostrecord::kHeaderPrefix)) return false;
    size_t pos = payload.find(kFs);
    if (pos == std::string_view::npos) return false;
    ++pos;
    CFieldRecord record;
    std::string error;
    if (!record.Read(payload, pos, error) || pos != payload.size()) return false;
    // The kept prefix ends at the same separator that pos stepped past.
    masked = std::string(payload.substr(0, payload.find(kFs) + 1)) + record.Write(true);
    return true;
}

// A detail message: "B.95" FS, then field records to the end.
bool MaskDetailMessage(std::string_view payload, std::string& masked) {
    if (!payload.starts_with(kDetailPrefix)) return false;
    masked = kDetailPrefix;
    size_t pos = kDetailPrefix.size();
    while (pos < payload.size()) {
        CFieldRecord record;
        std::string error;
        // A record that fails to read rejects the whole message, so MaskedPayload masks digit runs
        // over the original payload rather than writing a half-masked one.
        if (!record.Read(payload, pos, error)) return false;
        masked += record.Write(true);
    }
    return true;
}

}  // namespace

CRequestJournal::~CRequestJournal() {
    if (file_) std::fclose(file_);
}

bool CRequestJournal::Open(const std::string& path, std::string& error) {
    // Append mode keeps the lines written by earlier runs.
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        error = "Cannot open the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    return true;
}

std::string CRequestJournal::MaskedPayload(DatawireKind kind, std::string_view payload) {
    std::string masked;
    // Other kinds, and payloads that do not parse, go straight to digit-run masking.
    if (kind == DatawireKind::Transaction && MaskAuthorizationRecord(payload, masked)) return masked;
    if (kind == DatawireKind::SessionTransaction && MaskDetailMessage(payload, masked)) return masked;
    return MaskDigitRuns(payload);
}

std::string CRequestJournal::JsonString(std::string_view text) {
    std::string json = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

void CRequestJournal::Record(const JournalEntry& entry) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char time[32];
    // UTC to the second, so several entries can share a timestamp; seq tells them apart.
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const DatawireRequest& r = entry.request;
    std::string line = "{\"time\":\"" + std::string(time) + "\"";
    const auto text = [&line](const char* name, std::string_view value) {
        line += std::string(",\"") + name + "\":" + JsonString(value);
    };
    const auto number = [&line](const char* name, long long value) {
        line += std::string(",\"") + name + "\":" + std::to_string(value);
    };
    text("host", entry.host);
    number("connection", static_cast<long long>(entry.connection));
    text("httpHost", entry.httpHost);
    text("kind", DatawireKindName(r.kind));
    text("did", r.did);
    text("app", r.app);
    text("auth", r.auth);
    text("clientRef", r.clientRef);
    text("serviceId", r.serviceId);
    text("sessionContext", r.sessionContext);
    text("payload", MaskedPayload(r.kind, r.payload));
    text("rule", entry.rule);
    text("fault", entry.fault);
    number("httpStatus", entry.httpStatus);
    text("statusCode", entry.statusCode);
    number("returnCode", entry.returnCode);
    text("answer", MaskDigitRuns(entry.answer));
    text("route", entry.route);
    // lrc and lrcOk are written only for entries that carry an LRC.
    if (!entry.lrc.empty()) {
        text("lrc", entry.lrc);
        line += std::string(",\"lrcOk\":") + (entry.lrcOk ? "true" : "false");
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Without an open file the entry is dropped and uses no sequence number.
    if (!file_) return;
    // Replaces the leading brace so that seq comes first. Incrementing under the lock gives unique
    // numbers, starting at 1, in the order lines are written.
    line = "{\"seq\":" + std::to_string(++sequence_) + "," + line.substr(1) + "}\n";
    std::fputs(line.c_str(), file_);
    // Flushed per line so a reader sees each entry as soon as it is recorded.
    std::fflush(file_);
}

}  // namespace halvex::hostsim
