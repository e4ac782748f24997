/*
 * Renders the server's counters, latency histograms and current facts as one Prometheus text page.
 * Each section writes its own HELP and TYPE lines before its samples. Request and host-exchange
 * counters skip series that are zero, while handshake and dial-failure counters and all gauges are
 * written even at zero. Millisecond values become seconds with three decimals. The
 * settlement-in-doubt entry is spread over gauges that read 0 when no settlement is in doubt.
 */
#include "app/monitor/MetricsText.h"

#include <cstdio>
#include <cstdlib>

#include "base/Money.h"
#include "base/MonitorEvents.h"
#include "base/ProductInfo.h"
#include "core/TranCodes.h"

namespace halvex {

namespace {

// Each metric gets its HELP line and then its TYPE line; callers write this once, before that
// metric's first sample.
void Header(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// One sample line: the series (the name plus any label set), a space, then the value in decimal.
void Sample(std::string& out, const std::string& series, uint64_t value) {
    out += series + " " + std::to_string(value) + "\n";
}

struct ActivityLabels {
    const char* route;
    const char* activity;
};

// Maps an activity kind to its route and activity labels; any kind not matched here is labelled
// ip/authorization.
ActivityLabels LabelsOf(int kind) {
    switch (kind) {
        case kActivitySettleDetail: return {"ip", "settlement_detail"};
        case kActivitySettleTrailer: return {"ip", "settlement_trailer"};
        case kActivityDiscovery: return {"ip", "discovery"};
        case kActivityDialAuthorization: return {"dial", "authorization"};
        case kActivityDialSettleDetail: return {"dial", "settlement_detail"};
        case kActivityDialSettleTrailer: return {"dial", "settlement_trailer"};
        default: return {"ip", "authorization"};
    }
}

// Splits milliseconds by integer division into whole seconds and a three-digit remainder, so no
// floating-point rounding occurs: 1500 gives 1.500 and 50 gives 0.050.
std::string Seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

void Requests(std::string& out, const CServerMetrics& metrics) {
    Header(out, "halvex_requests_total", "counter", "Client requests by TranCode and outcome.");
    for (int id = 0; id < CServerMetrics::kTranCodeSlots; ++id) {
        for (int outcome = 0; outcome < kOutcomeCount; ++outcome) {
            const uint64_t count = metrics.Requests(id, outcome);
            // Only slots that counted something get a series, since every TranCode slot times
            // every outcome would otherwise be listed.
            if (count == 0) continue;
            Sample(out,
                   // The debit sale answers as "Sale" too: the id keeps the series apart.
                   "halvex_requests_total{trancode=\"" + TranCodeName(id) + "\",id=\"" + std::to_string(id) +
                       "\",outcome=\"" + RequestOutcomeName(outcome) + "\"}",
                   count);
        }
    }
}

void HostExchanges(std::string& out, const CServerMetrics& metrics) {
    Header(out, "halvex_host_exchanges_total", "counter",
           "Exchanges with the card processor by route and activity: requests sent and answers received.");
    for (const int kind : CServerMetrics::kActivityKinds) {
        const ActivityLabels labels = LabelsOf(kind);
        // Each kind yields up to two series, sent (isEnd false) and answered (isEnd true), and
        // each is skipped while zero.
        for (const bool isEnd : {false, true}) {
            const uint64_t count = metrics.Activities(isEnd, kind);
            if (count == 0) continue;
            Sample(out,
                   std::string("halvex_host_exchanges_total{route=\"") + labels.route + "\",activity=\"" +
                       labels.activity + "\",result=\"" + (isEnd ? "answered" : "sent") + "\"}",
                   count);
        }
    }
}

// The samples of one histogram; labels ("route=\"ip\"", or empty) go before the bucket's.
void Histogram(std::string& out, const std::string& name, const std::string& labels,
               const CLatencyHistogram& histogram) {
    // With labels route="ip" the bucket prefix is {route="ip", and the sum and count label set is
    // {route="ip"}; with no labels they are { and nothing, so no empty braces appear.
    const std::string before = labels.empty() ? "{" : "{" + labels + ",";
    const std::string own = labels.empty() ? "" : "{" + labels + "}";
    const auto& bounds = CLatencyHistogram::kBoundsMs;
    const std::string bucket = name + "_bucket" + before + "le=\"";
    for (size_t i = 0; i < bounds.size(); ++i) {
        std::string sample = bucket;
        sample += Seconds(bounds[i]);
        sample += "\"}";
        // One bucket per bound in kBoundsMs, with its le label in seconds: a bound of 250 ms reads
        // le="0.250".
        Sample(out, sample, histogram.CountWithin(i));
    }
    // The +Inf bucket carries the total count, as the exposition format requires it to equal the
    // _count sample.
    Sample(out, name + "_bucket" + before + "le=\"+Inf\"}", histogram.Count());
    // Written by hand because Sample only takes an integer, while the sum is shown in fractional
    // seconds.
    out += name + "_sum" + own + " " + Seconds(histogram.SumMs()) + "\n";
    Sample(out, name + "_count" + own, histogram.Count());
}

void Latencies(std::string& out, const CServerMetrics& metrics) {
    const char* answer = "halvex_answer_latency_seconds";
    Header(out, answer, "histogram", "Time from a queued request's arrival to its final answer.");
    Histogram(out, answer, "", metrics.AnswerLatency());
    const char* roundTrip = "halvex_host_round_trip_seconds";
    Header(out, roundTrip, "histogram",
           "Time of one answered authorisation exchange with the host, request out to reply in, by route.");
    // One header covers every route, and each route adds its own full set of bucket, sum and count
    // samples.
    for (int route = 0; route < kRouteCount; ++route)
        Histogram(out, roundTrip, std::string("route=\"") + HostRouteName(route) + "\"", metrics.RoundTrip(route));
}

// A counter with one sample for each of `values` causes, shown even while 0.
template <typename NameOf, typename CountOf>
void CounterByLabel(std::string& out, const char* name, const char* help, const char* label, int values, NameOf nameOf,
                    CountOf countOf) {
    // Unlike the request counters, every label value from 0 to values-1 is written, zero included,
    // so each cause's series exists from the first scrape.
    Header(out, name, "counter", help);
    for (int value = 0; value < values; ++value)
        Sample(out, std::string(name) + "{" + label + "=\"" + nameOf(value) + "\"}", countOf(value));
}

void Handshakes(std::string& out, const CServerMetrics& metrics) {
    CounterByLabel(out, "halvex_tls_handshakes_total",
                   "TLS handshakes with Datawire hosts by result (full, resumed session, failed).", "result",
                   kHandshakeResultCount, HandshakeResultName, [&](int result) { return metrics.Handshakes(result); });
}

void DialFailures(std::string& out, const CServerMetrics& metrics) {
    CounterByLabel(out, "halvex_dial_failures_total",
                   "Entries the dial link failed, by kind: no call set up, hang-up failed, carrier lost, record "
                   "not sent, record sent and unanswered.",
                   "kind", kDialFailureCount, DialFailureName, [&](int kind) { return metrics.DialFailures(kind); });
}

void Gauge(std::string& out, const char* name, const char* help, uint64_t value) {
    Header(out, name, "gauge", help);
    Sample(out, name, value);
}

// The upload whose outcome is unknown: its batch, size, net total and time, 0 when none.
void SettlementInDoubt(std::string& out, const TitleFacts& facts) {
    // All five gauges are written in every case; with no settlement in doubt each reads 0, so
    // their series never vanish between scrapes.
    const bool doubt = facts.settlementInDoubt;
    const SettlementEntry& entry = facts.settlement;
    Gauge(out, "halvex_settlement_in_doubt", "1 while a settlement's outcome is unknown and waits for the operator.",
          doubt ? 1 : 0);
    Gauge(out, "halvex_settlement_in_doubt_batch", "Batch number of the settlement in doubt.",
          doubt ? static_cast<uint64_t>(std::atoi(entry.batchNo.c_str())) : 0);
    Gauge(out, "halvex_settlement_in_doubt_items", "Items uploaded in the settlement in doubt.",
          doubt ? static_cast<uint64_t>(entry.itemCount) : 0);
    Header(out, "halvex_settlement_in_doubt_net", "gauge", "Signed net total of the settlement in doubt.");
    // The net total can be negative, so it cannot pass through Gauge's unsigned value; it is
    // written instead as the FormatCents text of the cents.
    out += "halvex_settlement_in_doubt_net " + (doubt ? FormatCents(std::to_string(entry.netCents)) : "0") + "\n";
    Gauge(out, "halvex_settlement_in_doubt_uploaded_timestamp_seconds", "When the settlement in doubt was uploaded.",
          doubt ? static_cast<uint64_t>(entry.uploadedAt) : 0);
}

}  // namespace

// Sections follow in a fixed order. The caller supplies facts read for this scrape, plus extras
// such as the count of log lines.
std::string MetricsText(const CServerMetrics& metrics, const TitleFacts& facts, const MetricsExtras& extras) {
    std::string out;
    Requests(out, metrics);
    HostExchanges(out, metrics);
    Latencies(out, metrics);
    Handshakes(out, metrics);
    DialFailures(out, metrics);
    Gauge(out, "halvex_up", "1 while the interfaces run.", facts.online ? 1 : 0);
    Gauge(out, "halvex_queue_depth", "Transactions in the transaction queue.", static_cast<uint64_t>(facts.queued));
    Gauge(out, "halvex_client_connections", "Connected POS clients.", static_cast<uint64_t>(facts.connections));
    Gauge(out, "halvex_batch_items",
          "Items in the open batch, held and voided ones included (the count that fills the batch).",
          static_cast<uint64_t>(facts.itemsInBatch));
    Gauge(out, "halvex_batch_settleable_items",
          "Settleable items of the open batch (neither held nor voided): what a batch close uploads.",
          static_cast<uint64_t>(facts.settleableItems));
    Gauge(out, "halvex_critical_stop", "1 while a critical stop is recorded (flag or CriticalInfo.Dat).",
          facts.criticalStop ? 1 : 0);
    SettlementInDoubt(out, facts);
    Gauge(out, "halvex_reversals_pending", "Reversals kept and not yet answered by the host.",
          static_cast<uint64_t>(facts.pendingReversals));
    Gauge(out, "halvex_reversal_oldest_age_seconds", "How long the oldest pending reversal has waited (0 without any).",
          static_cast<uint64_t>(facts.oldestReversalAgeSeconds));
    Header(out, "halvex_log_lines_total", "counter", "Lines written to the daily log.");
    Sample(out, "halvex_log_lines_total", extras.logLines);
    Header(out, "halvex_monitor_events_dropped_total", "counter", "Monitor events lost because the view fell behind.");
    Sample(out, "halvex_monitor_events_dropped_total", extras.droppedEvents);
    Header(out, "halvex_build_info", "gauge", "The program version.");
    // Build info uses a constant value of 1 and carries the version as a label.
    out += std::string("halvex_build_info{version=\"") + kFileVersion + "\"} 1\n";
    return out;
}

}  // namespace halvex
