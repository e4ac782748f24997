/*
 * Tests the status HTTP server, the HTML status page and the metrics text. The server is built
 * from four callbacks: the page, the metrics, whether the interfaces run, and a problem text.
 * Tests reach the server over loopback and check pages and health answers, refusal of anything but
 * reads and of oversized requests, and a bind failure reported through ErrorText. The page and
 * metrics tests call the formatting functions directly. They look for exact fragments, escaping of
 * every text, and the critical stop and settlement-in-doubt facts.
 */
#include "app/monitor/StatusServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/monitor/MetricsText.h"
#include "app/monitor/StatusPage.h"
#include "support/CaseName.h"
#include "support/HttpExchange.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

class StatusServerTest : public testing::Test {
protected:
    void SetUp() override {
        // A free port is found just before the start, and the error text is printed if the start
        // fails.
        port_ = FreeLoopbackPort();
        ASSERT_TRUE(server_.Start("127.0.0.1", port_)) << server_.ErrorText();
    }

    // The health callback reads this flag while the test changes it between requests.
    std::atomic<bool> healthy_{false};
    std::string problem_;  // set before a request only
    // The callbacks are given in this order: page body, metrics text, interfaces healthy and
    // problem text. The last two read the fixture's fields at request time.
    CStatusServer server_{{[] { return std::string("<html>page</html>"); }, [] { return std::string("halvex_up 1\n"); },
                           [this] { return healthy_.load(); }, [this] { return problem_; }}};
    int port_ = 0;
};

TEST_F(StatusServerTest, ServesThePages) {
    const HttpAnswer page = HttpGet(port_, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>page</html>");
    // The page is served with a policy that blocks every outside resource.
    EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << page.headers;
    const HttpAnswer metrics = HttpGet(port_, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    // The metrics content type carries the text exposition format's version.
    EXPECT_NE(metrics.headers.find("text/plain; version=0.0.4"), std::string::npos);
    EXPECT_EQ(HttpGet(port_, "/nothing-here").status, 404);
}

TEST_F(StatusServerTest, HealthFollowsTheInterfacesAndSaysWhatDegradesThem) {
    // Health combines two callbacks. Stopped with no problem gives 503 "interfaces stopped", and
    // running with no problem gives 200 "ok". Running with a problem stays 200 but reads
    // "degraded: " plus the problem, and stopped with a problem gives 503 and the problem alone.
    EXPECT_EQ(HttpGet(port_, "/healthz").body, "interfaces stopped\n");
    EXPECT_EQ(HttpGet(port_, "/healthz").status, 503);
    healthy_ = true;
    const HttpAnswer fine = HttpGet(port_, "/healthz");
    EXPECT_EQ(fine.status, 200);
    EXPECT_EQ(fine.body, "ok\n");
    problem_ = "Settlement in doubt";
    const HttpAnswer degraded = HttpGet(port_, "/healthz");
    EXPECT_EQ(degraded.status, 200);
    EXPECT_EQ(degraded.body, "degraded: Settlement in doubt\n");
    healthy_ = false;
    problem_ = "Critical stop recorded";
    const HttpAnswer stopped = HttpGet(port_, "/healthz");
    EXPECT_EQ(stopped.status, 503);
    EXPECT_EQ(stopped.body, "Critical stop recorded\n");
}

// A raw request and the status the server must answer it with. A null request stands for a header
// too large to write as a literal.
struct RefusedCase {
    const char* name;
    const char* request;
    int status;
};

// Methods other than GET get 405. A declared body of 100000 bytes gets 413 with no body sent, and
// a GET with a 20000-byte header line gets 400.
const RefusedCase kRefused[] = {
    {"Post", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab", 405},
    {"Put", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
    {"Delete", "DELETE /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
    {"LargeBody", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n", 413},
    {"HugeHeader", nullptr, 400},
};

class StatusRefusalTest : public StatusServerTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(StatusRefusalTest, OnlyReadsAreServed) {
    const std::string request = GetParam().request != nullptr
                                    ? GetParam().request
                                    : "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n";
    const HttpAnswer answer = HttpExchange(port_, request);
    EXPECT_EQ(answer.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Requests, StatusRefusalTest, testing::ValuesIn(kRefused), CaseName());

TEST(StatusServerBindTest, TakenPortIsReportedNotFatal) {
    const int port = FreeLoopbackPort();
    // The problem callback is left empty, and these servers are only started, never asked.
    CStatusServer first{{[] { return std::string(); }, [] { return std::string(); }, [] { return true; }, {}}};
    CStatusServer second{{[] { return std::string(); }, [] { return std::string(); }, [] { return true; }, {}}};
    ASSERT_TRUE(first.Start("127.0.0.1", port));
    // A second listener on the same address fails, and Start reports it by returning false, with
    // the reason in ErrorText.
    EXPECT_FALSE(second.Start("127.0.0.1", port));
    EXPECT_EQ(second.ErrorText(), "cannot listen on 127.0.0.1 port " + std::to_string(port));
}

TEST(StatusPageTest, EscapesEveryTextAndShowsTheFacts) {
    MonitorSnapshot snapshot;
    // Markup in the title and in the partner name must come out escaped.
    snapshot.title = "Halvex 5.21 <b>Deli</b> OFFLINE       OFFLINE";
    snapshot.facts = {true, 3, 2, 7, true, false, {}, "<b>Deli</b> & Co"};
    snapshot.traffic = {"[01/02/26 10:00:00] Auth Response Received (IP) from FDMS."};
    const OpenBatchFacts batch{true, "007", 3, "-4.50", false, {}, 7};
    // Three hosts: one pinged at 41 ms and in use, one pinged with no answer (-1), and one never
    // pinged whose name also needs escaping.
    const std::vector<HostStatus> hosts = {
        {"127.0.0.3", true, 41, true}, {"127.0.0.2", true, -1, false}, {"<host>", false, -1, false}};
    const std::string html = StatusPageHtml(snapshot, batch, hosts, 1700000000);
    // No raw tag from the data survives in the page.
    EXPECT_EQ(html.find("<b>Deli"), std::string::npos);
    EXPECT_NE(html.find("<td id=\"partner\">&lt;b&gt;Deli&lt;/b&gt; &amp; Co</td>"), std::string::npos);
    EXPECT_NE(html.find("<td id=\"queued\">3</td>"), std::string::npos);
    EXPECT_NE(html.find("<li>127.0.0.3  41 ms  (in use)</li>"), std::string::npos) << html;
    EXPECT_NE(html.find("<li>127.0.0.2  no answer to ping</li>"), std::string::npos) << html;
    EXPECT_NE(html.find("<li>&lt;host&gt;  not pinged</li>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td id=\"batch-number\">007</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td id=\"settleable-items\">3</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td id=\"batch-total\">-4.50</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<th>Items in the batch</th><td id=\"items-in-batch\">7</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("Auth Response Received (IP) from FDMS."), std::string::npos);
    EXPECT_NE(html.find("class=\"alert\""), std::string::npos);
    // The page pulls in nothing from elsewhere and links nowhere.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST(StatusPageTest, BatchThatCannotBeReadIsNotShown) {
    // Default batch facts mean the database could not be read. A notice replaces the batch table,
    // no batch cell appears, and an empty host list reads "none".
    const std::string html = StatusPageHtml(MonitorSnapshot(), OpenBatchFacts(), {}, 1700000000);
    EXPECT_NE(html.find("<p id=\"batch\">the terminal database cannot be read</p>"), std::string::npos);
    EXPECT_NE(html.find("<p id=\"hosts\">none</p>"), std::string::npos);
    EXPECT_EQ(html.find("batch-number"), std::string::npos);
    EXPECT_NE(html.find("nothing waits for an operator"), std::string::npos);
}

// A stopped server (a start refused by a critical stop) still shows what is open, the
// stop and the settlement in doubt.
TEST(StatusPageTest, StoppedServerShowsTheOpenBatchTheStopAndTheSettlementInDoubt) {
    MonitorSnapshot snapshot;
    snapshot.facts.criticalStop = true;
    snapshot.facts.settlementInDoubt = true;
    snapshot.facts.settlement.batchNo = "004";
    snapshot.facts.settlement.itemCount = 3;
    snapshot.facts.settlement.netCents = 1245;
    snapshot.facts.settlement.uploadedAt = 1700000000;
    // An empty batch number shows "known once started" in its cell.
    const OpenBatchFacts batch{true, "", 3, "12.45", false, {}, 3};
    const std::string html = StatusPageHtml(snapshot, batch, {}, 1700000000);
    EXPECT_NE(html.find("<td id=\"settleable-items\">3</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td id=\"batch-number\">known once started</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("Critical stop recorded"), std::string::npos) << html;
    // A net of 1245 cents is shown as 12.45.
    EXPECT_NE(html.find("Settlement in doubt: batch 004, 3 items, net 12.45, uploaded "), std::string::npos) << html;

    // The metrics carry the same facts: batch "004" becomes the number 4, and 1245 cents becomes
    // 12.45.
    const std::string metrics = MetricsText(CServerMetrics(), snapshot.facts, {});
    for (const char* line :
         {"\nhalvex_critical_stop 1\n", "\nhalvex_settlement_in_doubt 1\n", "\nhalvex_settlement_in_doubt_batch 4\n",
          "\nhalvex_settlement_in_doubt_items 3\n", "\nhalvex_settlement_in_doubt_net 12.45\n",
          "\nhalvex_settlement_in_doubt_uploaded_timestamp_seconds 1700000000\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line;
}

TEST(MetricsTextTest, CountsAndHistogramInExpositionFormat) {
    CServerMetrics metrics;
    metrics.CountRequest(1, kOutcomeApproved);
    metrics.CountRequest(1, kOutcomeApproved);
    metrics.CountRequest(1, kOutcomeDeclined);
    metrics.CountActivity(false, 20);
    // Buckets are cumulative. 7 ms falls in the 0.010 bucket but not the 0.005 one, 40000 ms lies
    // beyond 35 s and counts only in +Inf, and the sum is 40.007 s.
    metrics.ObserveAnswerLatency(7);
    metrics.ObserveAnswerLatency(40000);
    // One dial round trip of 2 ms counts in the 0.002 bucket but not the 0.001 one. The IP route
    // is still listed, with zero counts.
    metrics.ObserveRoundTrip(kRouteDial, 2);
    metrics.CountHandshake(kHandshakeResumed);
    metrics.CountDialFailure(kDialCallFailed);
    TitleFacts facts;
    facts.queued = 4;
    // The 12 comes out as the log line total.
    const std::string text = MetricsText(metrics, facts, {12, 0});
    for (const char* line :
         {"halvex_requests_total{trancode=\"Sale\",id=\"1\",outcome=\"approved\"} 2\n",
          "halvex_requests_total{trancode=\"Sale\",id=\"1\",outcome=\"declined\"} 1\n",
          "halvex_host_exchanges_total{route=\"dial\",activity=\"authorization\",result=\"sent\"} 1\n",
          "halvex_answer_latency_seconds_bucket{le=\"0.005\"} 0\n",
          "halvex_answer_latency_seconds_bucket{le=\"0.010\"} 1\n",
          "halvex_answer_latency_seconds_bucket{le=\"35.000\"} 1\n",
          "halvex_answer_latency_seconds_bucket{le=\"+Inf\"} 2\n",
          "halvex_answer_latency_seconds_sum 40.007\n",
          "halvex_host_round_trip_seconds_bucket{route=\"ip\",le=\"+Inf\"} 0\n",
          "halvex_host_round_trip_seconds_bucket{route=\"dial\",le=\"0.001\"} 0\n",
          "halvex_host_round_trip_seconds_bucket{route=\"dial\",le=\"0.002\"} 1\n",
          "halvex_host_round_trip_seconds_sum{route=\"dial\"} 0.002\n",
          "halvex_host_round_trip_seconds_count{route=\"dial\"} 1\n",
          "halvex_tls_handshakes_total{result=\"resumed\"} 1\n",
          "halvex_tls_handshakes_total{result=\"failed\"} 0\n",
          "halvex_dial_failures_total{kind=\"call_failed\"} 1\n",
          "halvex_dial_failures_total{kind=\"unanswered\"} 0\n",
          "halvex_queue_depth 4\n",
          "halvex_log_lines_total 12\n",
          "halvex_build_info{version=\"5.21.0.1\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("outcome=\"failed\""), std::string::npos) << "series that never counted stay out";
}

}  // namespace
}  // namespace halvex::test
