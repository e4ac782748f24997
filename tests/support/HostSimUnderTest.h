#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

namespace halvex::test {

// The real halvex-hostsim in a directory of the test's, on a free loopback port, with its
// CA file "ca.pem" and its journal "journal.jsonl" there. Stopped (SIGTERM) when the
// object goes.
class HostSimUnderTest {
public:
    // arguments: the simulator's switches besides --port, --ca-file and --journal.
    HostSimUnderTest(const std::filesystem::path& directory, const std::vector<std::string>& arguments);
    ~HostSimUnderTest();

    // Waits until it listens; false (with its errors in Errors) when it did not.
    bool WaitReady();
    // SIGTERM and the exit status.
    int Stop();
    // SIGSTOP and SIGCONT: a host that takes connections and then never answers, and its
    // return.
    void Pause() const;
    void Resume() const;

    int Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    std::string CaFile() const { return (directory_ / "ca.pem").string(); }
    std::string Journal() const;
    // The journal's lines of this kind ("Transaction", "Ping", ...).
    std::vector<std::string> JournalLines(const std::string& kind) const;
    std::string Errors() const { return process_->Errors(); }

private:
    std::filesystem::path directory_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace halvex::test
