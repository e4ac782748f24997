/*
 * Runs the server view's interface start and stop sequences in a real working directory. Operator
 * keys are fed through a pipe, and screen output goes to a file that the tests read back. The
 * fixture routes notices to that terminal and turns service mode off, so failures are shown and
 * wait for Enter. It also points the listener and host addresses at loopback. Tests check the
 * order of start and stop messages on screen and in the log, that a database check is answered
 * only while the workers run, that a leftover exclusive batch close is gone after a restart, and
 * that database or dial port failures refuse the start.
 */
#include "app/QPXView.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/config/Settings.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/Database.h"
#include "core/CoreFixture.h"
#include "core/TranCodes.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// The start and stop sequences with the operator at a terminal: keys come from a pipe,
// the screen goes to a file, the log to the test's own directory, and the
// listener to a free loopback port.
class QPXViewTest : public CoreFixture {
protected:
    static constexpr const char* kScreenFile = "screen.txt";

    void SetUp() override {
        CoreFixture::SetUp();
        // keys_[0] is the read end handed to the notice terminal; the tests write keys into
        // keys_[1].
        ASSERT_EQ(::pipe(keys_), 0);
        screen_ = std::fopen(kScreenFile, "w+");
        ASSERT_NE(screen_, nullptr);
        // Notices read from the pipe and print to the screen file instead of the process's own
        // terminal.
        SetNoticeTerminal(keys_[0], screen_);
        // Outside service mode a failure notice waits for a key, which is why the failing tests
        // press Enter before starting.
        SetServiceMode(false);
        SetParameters({{10, "Y"}});  // the host worker starts without a discovery
        services_.settings.clientPort = FreeLoopbackPort();  // the listener starts last
        services_.settings.datawireHost1 = services_.settings.datawireHost2 = "127.0.0.1";
    }
    void TearDown() override {
        // Stops any workers a test left running before the notice terminal goes back to standard
        // input and error and the pipe is closed.
        view_.StopInterfaces();
        SetNoticeTerminal(STDIN_FILENO, stderr);
        ::close(keys_[0]);
        ::close(keys_[1]);
        if (screen_ != nullptr) std::fclose(screen_);
        CoreFixture::TearDown();
    }

    // Acknowledges the next notice.
    void PressEnter() { ASSERT_EQ(::write(keys_[1], "\n", 1), 1); }

    std::string Screen() {
        // Flushes the stream so the file read back by path holds everything written through
        // screen_.
        std::fflush(screen_);
        return ReadFile(workingDir_.Path() / kScreenFile);
    }

    std::string Logs() {
        // Log lines may be buffered, so they are flushed before the log files are read.
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    // Queues a session's database check and returns its status once the database thread
    // has answered it, or after timeoutMs.
    int32_t DatabaseCheck(uint32_t timeoutMs) {
        // A transaction with the requested status serves as a marker. The database thread changes
        // its status once it has run the check.
        CTransaction marker;
        marker.status = kStatusDbCheckRequested;
        context_.queue.Add(marker);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The count is taken before the lookup, so a change made after the lookup still
            // differs from seen when the wait begins.
            const uint64_t seen = context_.queue.ChangeCount();
            context_.queue.Find(marker.queueId, marker);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Returns as soon as the status moves on, or returns the still-requested status once
            // the deadline passes. For example, DatabaseCheck(100) after a stop returns
            // kStatusDbCheckRequested.
            if (marker.status != kStatusDbCheckRequested || left.count() <= 0) return marker.status;
            context_.queue.WaitForChange(seen, static_cast<uint32_t>(left.count()));
        }
    }

    int keys_[2] = {-1, -1};
    std::FILE* screen_ = nullptr;
    CEvent stopAsked_{CEvent::Reset::Manual};
    // Declared after the event it uses, since members are built in declaration order. The base
    // fixture's context_ and store_ are built before any member.
    CQPXView view_{context_, store_, stopAsked_};
};

TEST_F(QPXViewTest, WorkersStartAndStopInTheirOrderWithTheDataWriterFlushedLast) {
    ASSERT_TRUE(view_.StartInterfaces());
    EXPECT_TRUE(std::filesystem::exists(TerminalDatabasePath()));
    EXPECT_EQ(DatabaseCheck(10000), kStatusDbCheckDone);

    view_.StopInterfaces();
    const std::string screen = Screen();
    // Each step is searched for from where the previous one was found, so a message out of order
    // fails its search.
    size_t at = 0;
    for (const char* step :
         {"Starting the Server Transaction Reversal Thread ...", "Doing Service Discovery to FDMS (Datawire) ...",
          "Stopping New Client Connections ...", "Shutting down the Server Transaction Reversal Thread ...",
          "Shutting down FDMS (Datawire) Interface ...", "Shutting down Clients...", "Flushing ODBC Writes...\n"}) {
        const size_t found = screen.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n" << screen;
        at = found;
    }
    const std::string logs = Logs();
    EXPECT_LT(logs.find("Interfaces initialized successfully."), logs.find("Interfaces Stopped."));
    // After the stop the database thread no longer answers, so the marker keeps its requested
    // status for the whole 100 ms.
    EXPECT_EQ(DatabaseCheck(100), kStatusDbCheckRequested);  // nobody answers any more
}

TEST_F(QPXViewTest, RestartBeginsWithoutTheExclusivePeriodOfALeftOverBatchClose) {
    ASSERT_TRUE(view_.StartInterfaces());
    CTransaction close;
    close.tranCodeId = kTranBatchClose;
    close.kind = kKindExclusive;
    // Queuing an exclusive batch close leaves the queue in its exclusive period when the stop
    // comes.
    ASSERT_EQ(context_.queue.AddExclusive(close), CTransactionQueue::kAdded);
    view_.StopInterfaces();  // what SIGHUP does, with the batch close still queued

    ASSERT_TRUE(view_.StartInterfaces());
    // The restart leaves that period behind, and the database check that follows is answered
    // again.
    EXPECT_FALSE(context_.queue.IsExclusiveActive());
    EXPECT_EQ(DatabaseCheck(10000), kStatusDbCheckDone);  // requests are taken again
}

TEST_F(QPXViewTest, DatabaseThatCannotBeMadeRefusesTheStart) {
    // A plain file sits where the database directory belongs, so creating the database fails.
    test::WriteFile("MOVAREL_DB", "a file where the directory belongs");
    // Enter is queued ahead of time so the fatal notice is acknowledged and StartInterfaces can
    // return.
    PressEnter();
    EXPECT_FALSE(view_.StartInterfaces());

    const std::string reason = "DataWriter Failed Reason: Failed to create/open/verify the database: (filename: \"" +
                               TerminalDatabasePath() +
                               "\"), (error: \"unable to open database file\")\r\nFATAL ERROR!";
    // The screen shows the notice's caption in brackets before the reason text.
    EXPECT_NE(Screen().find("[FDMS (Dozazirir)] " + reason), std::string::npos) << Screen();
    const std::string logs = Logs();
    EXPECT_NE(logs.find(reason), std::string::npos) << logs;
    EXPECT_NE(logs.find("Interfaces Stopped."), std::string::npos);
    EXPECT_EQ(logs.find("Interfaces initialized successfully."), std::string::npos);
}

TEST_F(QPXViewTest, IncompatibleDatabaseStopsTheDataWriterAndRefusesTheStart) {
    {
        std::string path, error;
        // Creates the database, then adds a version row the server does not accept. The scope
        // closes db before the start.
        ASSERT_TRUE(CreateTerminalDatabase(path, error)) << error;
        mvCDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.ExecuteSQL("INSERT INTO VERSION (Id, Name, Release) VALUES (0, 'DB_STAMP', '1.00')");
    }
    PressEnter();
    EXPECT_FALSE(view_.StartInterfaces());

    const char* incompatible =
        "This Version of the 'dbHalvex' Database is NOT compatible\r\nwith this version of Halvex! - FATAL Error";
    const std::string screen = Screen();
    // The incompatibility notice comes before the data writer is stopped.
    EXPECT_LT(screen.find(incompatible), screen.find("Stopping DataWriter ... \n")) << screen;
    EXPECT_NE(Logs().find(incompatible), std::string::npos);
    // After the refused start the data writer is gone, so the check stays unanswered.
    EXPECT_EQ(DatabaseCheck(100), kStatusDbCheckRequested);
}

// The dial link starts after the host worker only for the transports that use it; a port
// that cannot be opened refuses the start with the link's text.
struct TransportCase {
    const char* name;
    const char* transport;
    // Whether the dial link is expected to start, and so to fail on the missing device.
    bool dialStarts;
};

const TransportCase kTransportCases[] = {
    {"DatawireOnly", "0", false}, {"DatawireWithDialBackup", "1", true}, {"DialOnly", "2", true}};

class QPXViewTransportTest : public QPXViewTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(QPXViewTransportTest, DialLinkOnlyForTheDialTransports) {
    const TransportCase& c = GetParam();
    // Parameter 14 picks the transport, and parameter 15 gives the port number that appears in the
    // failure text as "Com Port 3".
    SetParameters({{14, c.transport}, {15, "3"}});
    // The format expands to a device path that does not exist, so opening the port fails.
    services_.settings.serialDeviceFormat = "/dev/halvex-no-modem%d";
    if (c.dialStarts) PressEnter();
    // The start succeeds only when no dial link is tried.
    EXPECT_EQ(view_.StartInterfaces(), !c.dialStarts);

    const std::string screen = Screen();
    EXPECT_EQ(screen.find("Starting Dial Backup Support...") != std::string::npos, c.dialStarts) << screen;
    const std::string logs = Logs();
    EXPECT_EQ(logs.find("Could not Open Com Port 3.") != std::string::npos, c.dialStarts) << logs;
    if (c.dialStarts) {
        EXPECT_NE(screen.find("[FDMS (Dozazirir)] Could not Open Com Port 3."), std::string::npos) << screen;
        EXPECT_NE(logs.find("Interfaces Stopped."), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, QPXViewTransportTest, ::testing::ValuesIn(kTransportCases), CaseName());

}  // namespace
}  // namespace halvex::test
