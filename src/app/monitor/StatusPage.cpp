/*
 * Renders the status page as one HTML string from a monitor snapshot, the open batch's facts and
 * the host list. Row and List wrap values in table rows and ordered lists, each with an id, and
 * every text taken from these inputs passes through HtmlEscape. A meta refresh makes the browser
 * reload the page every two seconds.
 */
#include "app/monitor/StatusPage.h"

#include "app/monitor/MonitorAlerts.h"
#include "app/monitor/MonitorTitle.h"
#include "base/CriticalStop.h"

namespace halvex {

namespace {

constexpr const char* kRefreshSeconds = "2";
constexpr const char* kStyle =
    "body{font-family:monospace;margin:1em}th{text-align:left;padding-right:1em}"
    "h1{font-size:1.1em;background:#234;color:#fff;padding:.3em}.alert{color:#b00;font-weight:bold}"
    // The title and the lines keep their blanks as the terminal shows them.
    "h1,li{white-space:pre}";

// name and id are inserted without escaping, so only the fixed literals in this file are passed
// for them; value is escaped.
std::string Row(const char* name, const char* id, const std::string& value) {
    return std::string("<tr><th>") + name + "</th><td id=\"" + id + "\">" + HtmlEscape(value) + "</td></tr>";
}

std::string List(const char* id, const std::vector<std::string>& items, const char* empty) {
    // An empty list becomes a paragraph with the given text under the same id, not an empty ol.
    if (items.empty()) return std::string("<p id=\"") + id + "\">" + empty + "</p>";
    std::string html = std::string("<ol id=\"") + id + "\">";
    for (const std::string& item : items) html += "<li>" + HtmlEscape(item) + "</li>";
    return html + "</ol>";
}

// Local date and time with seconds; the 32-byte buffer holds the 19 characters and the terminator.
std::string LocalTime(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

// Replaces the five HTML-special characters with entities, so a<b&"c" becomes
// a&lt;b&amp;&quot;c&quot;; every other byte, UTF-8 included, is copied unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string HostLine(const HostStatus& host) {
    std::string line = host.name + "  ";
    // The ping state is checked in order: not pinged first, then a negative pingMs as no answer,
    // otherwise the time, as in "dw1  41 ms  (in use)".
    if (!host.pinged)
        line += "not pinged";
    else if (host.pingMs < 0)
        line += "no answer to ping";
    else
        line += std::to_string(host.pingMs) + " ms";
    return host.current ? line + "  (in use)" : line;
}

std::string StatusPageHtml(const MonitorSnapshot& snapshot, const OpenBatchFacts& batch,
                           const std::vector<HostStatus>& hosts, std::time_t now) {
    const TitleFacts& facts = snapshot.facts;
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"";
    html += kRefreshSeconds;
    html += "\"><title>" + HtmlEscape(snapshot.title) + "</title><style>" + kStyle + "</style></head><body>";
    html += "<h1 id=\"title\">" + HtmlEscape(snapshot.title) + "</h1><table id=\"facts\">";
    html += Row("Partner", "partner", facts.partnerName);
    html += Row("Interfaces", "state", facts.online ? "on-line" : "off-line");
    html += Row("Queued transactions", "queued", std::to_string(facts.queued));
    html += Row("Client connections", "connections", std::to_string(facts.connections));
    html += Row("Pending reversals", "pending-reversals", PendingReversalsText(facts));
    html += Row("Time", "time", LocalTime(now));
    html += "</table><h2>Open batch</h2>";
    // The database thread's own count is known while the file cannot be read.
    const std::string itemsInBatch = Row(kItemsInBatchLabel, "items-in-batch", std::to_string(facts.itemsInBatch));
    // When batch.known is false, only the item count from the snapshot is shown; the batch number,
    // the settleable count and the total are left out.
    if (batch.known) {
        html += "<table id=\"batch\">" +
                Row("Batch number", "batch-number", batch.number.empty() ? "known once started" : batch.number) +
                itemsInBatch + Row(kSettleableItemsLabel, "settleable-items", std::to_string(batch.settleableItems)) +
                Row("Net total of the settleable items", "batch-total", batch.netTotal) + "</table>";
    } else {
        html += "<table id=\"batch-counts\">" + itemsInBatch +
                "</table><p id=\"batch\">the terminal database cannot be read</p>";
    }
    std::vector<std::string> hostLines;
    hostLines.reserve(hosts.size());
    for (const HostStatus& host : hosts) hostLines.push_back(HostLine(host));
    html += "<h2>Datawire hosts</h2>" + List("hosts", hostLines, "none");
    html += "<h2>Network Traffic</h2>" + List("traffic", snapshot.traffic, "no traffic yet");
    html += "<h2>Last start or stop</h2><p id=\"outcome\">" +
            HtmlEscape(snapshot.lastOutcome.empty() ? "none yet" : snapshot.lastOutcome) + "</p>";
    // OperatorAlerts gives one line for each matter; with none, the fallback paragraph is shown.
    html += "<h2>Operator attention</h2>" + List("alerts", OperatorAlerts(facts), "nothing waits for an operator");
    html += "<h2>Critical stop</h2>";
    // The recorded stop names the file to remove, CCriticalStop::kFileName, and uses the alert
    // class's bold red style.
    html += facts.criticalStop ? std::string(
                                     "<p id=\"critical\" class=\"alert\">Recorded: logins and starts are refused "
                                     "until an operator has dealt with the cause and removed ") +
                                     CCriticalStop::kFileName + ".</p>"
                               : "<p id=\"critical\">none recorded</p>";
    return html + "</body></html>\n";
}

}  // namespace halvex
