// The monitor of a real server: its metrics and status page after sales against the
// simulator, read over loopback and in a headless browser, and the full-screen terminal
// monitor driven in a tmux pane.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostedServerFixture.h"
#include "support/HttpExchange.h"

namespace halvex::test {
namespace {

constexpr const char* kPartner = "Lakeside Deli";
constexpr const char* kAuthAnswered = "Auth Response Received (IP) from FDMS.";
constexpr const char* kKeyHelp = "q or F10 quits   ? help";
constexpr uint32_t kScreenWaitMs = 60000;  // only a failing test waits this long
constexpr auto kLookAgain = std::chrono::milliseconds(100);

// Every sample of a Prometheus text page, by its series ("name{labels}").
std::map<std::string, double> ParseMetrics(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.rfind(' ');
        if (blank == std::string::npos) continue;
        samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
    return samples;
}

// Looks at something that settles shortly after an answer (the view thread counts the
// host activities as it reads them) until `ready` holds or the deadline.
template <class Look, class Ready>
auto LookUntil(Look look, Ready ready, uint32_t timeoutMs = kScreenWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto seen = look();
    while (!ready(seen) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLookAgain);
        seen = look();
    }
    return seen;
}

class MonitorPageTest : public HostedServerTest {
protected:
    void StartWithStatusPage() {
        statusPort_ = FreeLoopbackPort();
        StartAll({}, {std::string("19=") + kPartner}, "status_port = " + std::to_string(statusPort_) + "\n");
        ASSERT_TRUE(server_->Start()) << server_->Logs();
    }
    std::vector<std::string> Sales(const std::vector<const char*>& amounts) {
        std::vector<std::string> fields;
        for (const char* amount : amounts) {
            if (!fields.empty()) fields.push_back("+");
            const std::vector<std::string> sale = Keyed("Sale", amount);
            fields.insert(fields.end(), sale.begin(), sale.end());
        }
        return fields;
    }
    int statusPort_ = 0;
};

TEST_F(MonitorPageTest, MetricsMoveByExactlyWhatWasSent) {
    StartWithStatusPage();
    const auto before = ParseMetrics(HttpGet(statusPort_, "/metrics").body);
    const std::string answers = Pos(Sales({"10.00", "11.00", "12.00", "10.01"}));
    ASSERT_NE(answers.find("DECLINED"), std::string::npos) << answers;

    const std::string approved = "halvex_requests_total{trancode=\"Sale\",id=\"1\",outcome=\"approved\"}";
    const std::string declined = "halvex_requests_total{trancode=\"Sale\",id=\"1\",outcome=\"declined\"}";
    const std::string sent = "halvex_host_exchanges_total{route=\"ip\",activity=\"authorization\",result=\"sent\"}";
    const std::string answered =
        "halvex_host_exchanges_total{route=\"ip\",activity=\"authorization\",result=\"answered\"}";
    const auto after = LookUntil([&] { return ParseMetrics(HttpGet(statusPort_, "/metrics").body); },
                                 [&](const std::map<std::string, double>& m) {
                                     return m.count(answered) != 0 && m.at(answered) >= 4 && m.count(declined) != 0;
                                 });
    const auto moved = [&](const std::string& series) {
        const double was = before.count(series) != 0 ? before.at(series) : 0;
        return after.count(series) != 0 ? after.at(series) - was : 0;
    };
    EXPECT_EQ(moved(approved), 3);
    EXPECT_EQ(moved(declined), 1);
    EXPECT_EQ(moved(sent), 4);
    EXPECT_EQ(moved(answered), 4);
    EXPECT_EQ(moved("halvex_answer_latency_seconds_count"), 4);
    // A decline is an answered exchange too; the sales went over IP only.
    EXPECT_EQ(moved("halvex_host_round_trip_seconds_count{route=\"ip\"}"), 4);
    EXPECT_EQ(moved("halvex_host_round_trip_seconds_count{route=\"dial\"}"), 0);
    EXPECT_GT(after.at("halvex_tls_handshakes_total{result=\"full\"}") +
                  after.at("halvex_tls_handshakes_total{result=\"resumed\"}"),
              0);
    EXPECT_GE(moved("halvex_tls_handshakes_total{result=\"full\"}") +
                  moved("halvex_tls_handshakes_total{result=\"resumed\"}"),
              4)
        << "one connection per authorisation";
    EXPECT_EQ(after.at("halvex_up"), 1);
    EXPECT_EQ(after.at("halvex_build_info{version=\"5.21.0.1\"}"), 1);

    const std::string page = HttpGet(statusPort_, "/").body + HttpGet(statusPort_, "/metrics").body;
    EXPECT_EQ(page.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(page.find("411111"), std::string::npos);
    EXPECT_EQ(HttpGet(statusPort_, "/healthz").status, 200);
    server_->Stop();
}

// Each line of the traffic list says which lane sent what and what became of it, and the
// settlement its outcome and control number; never the card number.
TEST_F(MonitorPageTest, TrafficListSaysWhatEachExchangeCameTo) {
    StartWithStatusPage();
    Pos(Sales({"10.01", "12.00"}));
    const std::string close = Pos(Admin("BatchClose"));
    ASSERT_NE(close.find("Batch Closed."), std::string::npos) << close;
    ASSERT_FALSE(Element(close, "ControlNo").empty()) << close;
    const std::string accepted =
        "Batch Response Received (IP) from FDMS.  batch 001  1 items  net 12.00  accepted, "
        "control number " +
        Element(close, "ControlNo");
    const std::string page =
        LookUntil([&] { return HttpGet(statusPort_, "/").body; },
                  [&](const std::string& body) { return body.find(accepted) != std::string::npos; });
    for (const std::string& line :
         {std::string("Sending Auth Request (IP) to FDMS.  lane LANE1  Sale  10.01</li>"),
          std::string("Auth Response Received (IP) from FDMS.  lane LANE1  Sale  10.01  declined DECLINED</li>"),
          std::string("Auth Response Received (IP) from FDMS.  lane LANE1  Sale  12.00  approved</li>"),
          accepted + "</li>"})
        EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
    EXPECT_EQ(page.find("411111"), std::string::npos);
    server_->Stop();
}

// The page as a browser renders it: headless Chromium loads "/" and prints the DOM.
TEST_F(MonitorPageTest, BrowserShowsTitleFactsAndTraffic) {
    const std::string browser = "/usr/bin/chromium";
    if (!std::filesystem::exists(browser)) GTEST_SKIP() << "chromium is not installed";
    StartWithStatusPage();
    Pos(Sales({"10.00"}));
    const std::string oneItem = "<td id=\"settleable-items\">1</td>";
    const std::string page = LookUntil([&] { return HttpGet(statusPort_, "/").body; },
                                       [&](const std::string& body) {
                                           return body.find(kAuthAnswered) != std::string::npos &&
                                                  body.find(oneItem) != std::string::npos &&
                                                  body.find("on-line") != std::string::npos;
                                       });
    ASSERT_NE(page.find(oneItem), std::string::npos) << page;

    // Under timeout(1), which ends the browser's whole process group, within the test
    // helper's own 20 s limit.
    std::string dom, errors;
    const int status =
        RunProgram("/usr/bin/timeout",
                   {"-k", "2", "10", browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + (server_->Directory().Path() / "browser").string(), "--dump-dom",
                    "http://127.0.0.1:" + std::to_string(statusPort_) + "/"},
                   server_->Directory().Path(), &dom, &errors);
    if (status != 0 || dom.find("<html") == std::string::npos) {
        const size_t tail = errors.size() > 400 ? errors.size() - 400 : 0;
        GTEST_SKIP() << "chromium cannot start in this sandbox (status " << status << "): " << errors.substr(tail);
    }
    EXPECT_NE(dom.find(std::string("<td id=\"partner\">") + kPartner + "</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("Queued transactions</th><td id=\"queued\">"), std::string::npos) << dom;
    EXPECT_NE(dom.find("#Requests-&gt; "), std::string::npos) << dom;
    EXPECT_NE(dom.find(kAuthAnswered), std::string::npos) << dom;
    EXPECT_NE(dom.find("on-line"), std::string::npos) << dom;
    // The open batch of a fresh database, and the discovered hosts with their pings.
    EXPECT_NE(dom.find("<td id=\"batch-number\">001</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(oneItem), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td id=\"batch-total\">10.00</td>"), std::string::npos) << dom;
    EXPECT_TRUE(std::regex_search(dom, std::regex("<li>127\\.0\\.0\\.[23]  [0-9]+ ms"))) << dom;
}

// A tmux server of the test's own with one pane running a program in a terminal of a
// fixed size; killed with the object.
class TmuxPane {
public:
    TmuxPane(const std::filesystem::path& directory, const std::string& command)
        : socket_("halvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
        Tmux({"new-session", "-d", "-s", "monitor", "-x", "120", "-y", "40", "-c", directory.string(), command});
        Tmux({"set-option", "-t", "monitor", "remain-on-exit", "on"});
    }
    // The server takes the hang-up that kill-server sends as a restart: it is ended first.
    ~TmuxPane() {
        const std::string panePid = Tmux({"display-message", "-p", "-t", "monitor", "#{pane_pid}"});
        const pid_t pid = static_cast<pid_t>(std::atoi(panePid.c_str()));
        if (pid > 0 && !Ended()) {
            ::kill(pid, SIGTERM);
            LookUntil([this] { return Ended(); }, [](bool ended) { return ended; });
        }
        Tmux({"kill-server"});
    }

    std::string Capture() const { return Tmux({"capture-pane", "-p", "-t", "monitor"}); }
    void Keys(const std::string& keys) const { Tmux({"send-keys", "-t", "monitor", keys}); }
    // The terminal changes its size, as when the operator resizes the window.
    void Resize(int columns, int rows) const {
        Tmux({"resize-window", "-t", "monitor", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }
    // The pane's text once it shows `text` (or at the deadline).
    std::string WaitFor(const std::string& text) const {
        return LookUntil([this] { return Capture(); },
                         [&](const std::string& screen) { return screen.find(text) != std::string::npos; });
    }
    bool Ended() const { return Tmux({"display-message", "-p", "-t", "monitor", "#{pane_dead}"}) == "1\n"; }

private:
    std::string Tmux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-L", socket_, "-f", "/dev/null"});
        std::string output;
        RunProgram("/usr/bin/tmux", arguments, std::filesystem::temp_directory_path(), &output);
        return output;
    }

    static inline std::atomic<int> count_{0};
    std::string socket_;
};

class TerminalMonitorTest : public HostedServerTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    }
    std::string Command() const { return "exec " + BuiltProgram("halvex-server"); }
};

TEST_F(TerminalMonitorTest, TitleAndTrafficAfterSales) {
    StartAll({}, {std::string("19=") + kPartner});
    TmuxPane pane(server_->Directory().Path(), Command());
    std::string screen = pane.WaitFor("#Requests->");
    EXPECT_NE(screen.find(std::string("Halvex 5.21 ") + kPartner + "  #Requests-> 0    #Sockets-> 0"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Network Traffic"), std::string::npos) << screen;

    Pos(Keyed("Sale", "10.00"));
    screen = pane.WaitFor(kAuthAnswered);
    EXPECT_NE(screen.find("Sending Auth Request (IP) to FDMS."), std::string::npos) << screen;
    EXPECT_NE(screen.find(kAuthAnswered), std::string::npos) << screen;
    // The newest line is listed first.
    EXPECT_LT(screen.find(kAuthAnswered), screen.find("Sending Auth Request (IP) to FDMS.")) << screen;

    pane.Keys("C-c");
    ASSERT_TRUE(server_->WaitForLog("Server Shutdown . . .")) << server_->Logs();
}

// Three sales and the void of one: the terminal, the status page and /metrics give the
// same two counts under the same names.
TEST_F(TerminalMonitorTest, PageMonitorAndMetricsCountTheBatchAlike) {
    const int statusPort = FreeLoopbackPort();
    StartAll({}, {std::string("19=") + kPartner}, "status_port = " + std::to_string(statusPort) + "\n");
    TmuxPane pane(server_->Directory().Path(), Command());
    pane.WaitFor("#Requests->");
    const std::string sold = Pos(Keyed("Sale", "10.00"));
    ASSERT_NE(sold.find("Approved"), std::string::npos) << sold;
    for (const char* amount : {"7.00", "3.00"})
        ASSERT_NE(Pos(Keyed("Sale", amount)).find("Approved"), std::string::npos);
    std::vector<std::string> voidSale = Keyed("VoidSale", "10.00");
    voidSale.push_back("AuthCode=" + Element(sold, "AuthCode"));
    ASSERT_NE(Pos(voidSale).find("Approved"), std::string::npos);

    const std::string counts = "Items in the batch 3   Settleable items 2";
    EXPECT_NE(pane.WaitFor(counts).find(counts), std::string::npos) << pane.Capture();
    const std::string page =
        LookUntil([&] { return HttpGet(statusPort, "/").body; },
                  // The page reads its counts and its total in passes of their own: wait for both.
                  [](const std::string& body) {
                      return body.find("<td id=\"settleable-items\">2</td>") != std::string::npos &&
                             body.find("<td id=\"batch-total\">10.00</td>") != std::string::npos;
                  });
    EXPECT_NE(page.find("<th>Items in the batch</th><td id=\"items-in-batch\">3</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<th>Settleable items</th><td id=\"settleable-items\">2</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td id=\"batch-total\">10.00</td>"), std::string::npos) << page;
    const auto metrics = ParseMetrics(HttpGet(statusPort, "/metrics").body);
    EXPECT_EQ(metrics.at("halvex_batch_items"), 3);
    EXPECT_EQ(metrics.at("halvex_batch_settleable_items"), 2);

    pane.Keys("C-c");
    ASSERT_TRUE(server_->WaitForLog("Server Shutdown . . .")) << server_->Logs();
}

std::vector<std::string> ScreenLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// After the terminal narrows and shortens, the title, the list heading, the outcome line and
// the key help stand where the new size puts them, each within the new width.
TEST_F(TerminalMonitorTest, ResizedTerminalIsDrawnToItsNewSize) {
    StartAll({}, {std::string("19=") + kPartner});
    TmuxPane pane(server_->Directory().Path(), Command());
    const std::string started = "Interfaces initialized successfully.";
    pane.WaitFor(started);
    constexpr int kColumns = 60, kRows = 20;
    pane.Resize(kColumns, kRows);

    const std::string title = std::string("  Halvex 5.21 ") + kPartner + "  #Requests-> 0    #Sockets-> 0";
    const auto drawn = [&](const std::vector<std::string>& lines) {
        return lines.size() == kRows && lines[0].starts_with(title) && lines[1] == "Network Traffic" &&
               lines[kRows - 2] == started && lines[kRows - 1] == kKeyHelp;
    };
    const std::vector<std::string> lines = LookUntil([&] { return ScreenLines(pane.Capture()); }, drawn);
    EXPECT_TRUE(drawn(lines)) << pane.Capture();
    for (const std::string& line : lines) EXPECT_LE(line.size(), static_cast<size_t>(kColumns)) << line;

    pane.Keys("C-c");
    ASSERT_TRUE(server_->WaitForLog("Server Shutdown . . .")) << server_->Logs();
}

// The key help is on the screen; ? shows the keys and hides them again, and q stops the
// server as Ctrl-C does, and so does F10.
TEST_F(TerminalMonitorTest, KeysShowHelpAndQuit) {
    for (const char* quit : {"q", "F10"}) {
        StartAll({}, {std::string("19=") + kPartner});
        TmuxPane pane(server_->Directory().Path(), Command());
        std::string screen = pane.WaitFor("Interfaces initialized successfully.");
        EXPECT_NE(screen.find(kKeyHelp), std::string::npos) << screen;
        pane.Keys("?");
        screen = pane.WaitFor("Ctrl-C     the same, also while a dialog is open");
        EXPECT_NE(screen.find("+- Keys -"), std::string::npos) << screen;
        pane.Keys("?");
        screen = LookUntil([&] { return pane.Capture(); },
                           [](const std::string& s) { return s.find("+- Keys -") == std::string::npos; });
        EXPECT_EQ(screen.find("+- Keys -"), std::string::npos) << screen;
        pane.Keys(quit);
        ASSERT_TRUE(server_->WaitForLog("Server Shutdown . . .")) << quit << server_->Logs();
        EXPECT_TRUE(LookUntil([&] { return pane.Ended(); }, [](bool ended) { return ended; })) << quit;
    }
}

// Ctrl-C while the start waits on a dialog: the dialog closes with its safe answer and the
// server stops.
TEST_F(TerminalMonitorTest, CtrlCStopsTheServerWhileADialogIsOpen) {
    ServerUnderTest server({"10=N", "5=127.0.0.1", "6=127.0.0.1", std::string("19=") + kPartner});
    TmuxPane pane(server.Directory().Path(), Command());
    pane.WaitFor("[ OK ]");
    pane.Keys("C-c");
    ASSERT_TRUE(server.WaitForLog("Server Shutdown . . .")) << server.Logs();
    EXPECT_TRUE(LookUntil([&] { return pane.Ended(); }, [](bool ended) { return ended; })) << pane.Capture();
}

// Discovery against a host that never answers: the start shows the failure, which waits
// for OK, then asks whether to retry; the operator answers both by key.
TEST_F(TerminalMonitorTest, DialogsAreAnsweredByKey) {
    ServerUnderTest server({"10=N", "5=127.0.0.1", "6=127.0.0.1", std::string("19=") + kPartner});
    TmuxPane pane(server.Directory().Path(), Command());
    std::string screen = pane.WaitFor("[ OK ]");
    EXPECT_NE(screen.find("+- FDMS (Dozazirir) -"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Socket Error Trying to Connect"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("automatically selected"), std::string::npos) << "no time-out, no countdown";
    EXPECT_NE(screen.find(std::string("Halvex 5.21 ") + kPartner + " OFFLINE       OFFLINE"), std::string::npos)
        << screen;

    pane.Keys("Enter");
    screen = pane.WaitFor("Retry?");
    EXPECT_NE(screen.find("[ Yes ]   [ No ]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[ OK ]"), std::string::npos) << screen;

    pane.Keys("n");
    screen = pane.WaitFor("Interfaces not started");
    EXPECT_EQ(screen.find("Retry?"), std::string::npos) << screen;
    ASSERT_TRUE(server.WaitForLog("Interfaces Stopped.")) << server.Logs();

    pane.Keys("C-c");
    ASSERT_TRUE(server.WaitForLog("Server Shutdown . . .")) << server.Logs();
}

}  // namespace
}  // namespace halvex::test
