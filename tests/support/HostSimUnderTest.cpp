/*
 * Starts the halvex-hostsim program as a child process in the test's directory, on a port taken
 * from FreeLoopbackPort, as soon as the object is built. WaitReady polls the child's standard
 * output for its ready line. Pause and Resume freeze and thaw the process with SIGSTOP and
 * SIGCONT. The journal is read back from the file the simulator writes and filtered line by line
 * by its kind field.
 */
#include "support/HostSimUnderTest.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex::test {

namespace {

constexpr const char* kReady = "halvex-hostsim ready";

}  // namespace

// The port is chosen in the initializer list so the constructor body can pass it in the argument
// list. It was only free when FreeLoopbackPort checked it.
HostSimUnderTest::HostSimUnderTest(const std::filesystem::path& directory, const std::vector<std::string>& arguments)
    : directory_(directory), port_(FreeLoopbackPort()) {
    std::vector<std::string> all = {"--port", std::to_string(port_), "--ca-file",
                                    "ca.pem", "--journal",           "journal.jsonl"};
    // The caller's switches go after the fixed ones, in the order given.
    all.insert(all.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<ChildProcess>(BuiltProgram("halvex-hostsim"), all, directory_);
}

HostSimUnderTest::~HostSimUnderTest() { Stop(); }

bool HostSimUnderTest::WaitReady() {
    // At most 500 checks 20 ms apart, so about 10 s in all.
    for (int i = 0; i < 500 && process_->Output().find(kReady) == std::string::npos; ++i) {
        // A child that has exited can never print the ready line, so there is no point waiting out
        // the rest of the 10 s.
        if (!process_->Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process_->Output().find(kReady) != std::string::npos;
}

int HostSimUnderTest::Stop() {
    // A child that has already ended is not signalled. Wait returns its stored status.
    if (!process_->Running()) return process_->Wait();
    process_->Signal(SIGTERM);
    return process_->Wait();
}

void HostSimUnderTest::Pause() const { process_->Signal(SIGSTOP); }

void HostSimUnderTest::Resume() const { process_->Signal(SIGCONT); }

std::string HostSimUnderTest::Journal() const { return ReadFile(directory_ / "journal.jsonl"); }

std::vector<std::string> HostSimUnderTest::JournalLines(const std::string& kind) const {
    std::vector<std::string> lines;
    std::istringstream journal(Journal());
    // The closing quote is part of the marker, so kind "Ping" matches "kind":"Ping" but not
    // "kind":"PingReply".
    const std::string marker = "\"kind\":\"" + kind + "\"";
    for (std::string line; std::getline(journal, line);)
        if (line.find(marker) != std::string::npos) lines.push_back(line);
    return lines;
}

}  // namespace halvex::test
