/*
 * Prepares and drives a halvex-server in its own temporary directory. The constructor writes
 * halvex.conf and stores terminal parameters with a --set-param run. Start launches the server
 * with --service and waits for one more "Interfaces initialized successfully." line in the logs.
 * Stop and Kill signal the server and wait for it to end. Ports come from FreeLoopbackPort, which
 * binds port 0, reads the number the kernel chose and closes again.
 */
#include "support/ServerUnderTest.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "batch/TerminalDatabase.h"

namespace halvex::test {

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    // The port was free at this moment only; another process may take it before the test binds it.
    return ntohs(address.sin_port);
}

std::string TestSettingsText(int port, const std::string& extraSettings) {
    // Unless a test names its Datawire hosts, the built-in pair is a loopback port where
    // nobody listens: the start needs no network and a sale fails at once.
    return "client_port = " + std::to_string(port) + "\nrsa_key_bits = 1024\ninstance_name = HalvexTest" +
           std::to_string(port) +
           "\ndatawire_host_1 = 127.0.0.1\ndatawire_host_2 = 127.0.0.1\n"
           "datawire_port = " +
           std::to_string(FreeLoopbackPort()) + "\n" +
           // No status page unless the test asks for one: servers side by side never meet.
           (extraSettings.find("status_port") == std::string::npos ? "status_port = 0\n" : "") + extraSettings;
}

void WriteTestSettings(const ScopedTempDir& directory, int port, const std::string& extraSettings) {
    WriteFile(directory.File("halvex.conf"), TestSettingsText(port, extraSettings));
}

ServerUnderTest::ServerUnderTest(const std::vector<std::string>& extraParameters, const std::string& extraSettings)
    : port_(FreeLoopbackPort()) {
    WriteTestSettings(dir_, port_, extraSettings);
    // These parameters are stored before any start. The test's extra parameters follow them in the
    // same --set-param run.
    std::vector<std::string> arguments{"--set-param", "1=123456789012345", "2=00000001", "3=TESTDID", "20=4", "10=Y"};
    arguments.insert(arguments.end(), extraParameters.begin(), extraParameters.end());
    std::string errors;
    // A failed setup throws, so the test fails in its constructor with the server's errors.
    if (RunServerCommand(arguments, nullptr, &errors) != 0) throw std::runtime_error("--set-param failed: " + errors);
}

ServerUnderTest::~ServerUnderTest() {
    // Only a server that was started and still runs is stopped.
    if (process_ && process_->Running()) Stop();
}

int ServerUnderTest::RunServerCommand(const std::vector<std::string>& arguments, std::string* output,
                                      std::string* errors) const {
    return RunProgram(BuiltProgram("halvex-server"), arguments, dir_.Path(), output, errors);
}

bool ServerUnderTest::Start() {
    // A restart waits for one more "started" line than the log held before.
    const size_t earlier = StartCount();
    // A new ChildProcess replaces the previous one; the old one's destructor kills it if it still
    // runs.
    process_ = std::make_unique<ChildProcess>(BuiltProgram("halvex-server"), std::vector<std::string>{"--service"},
                                              dir_.Path());
    // Waits up to 30 s in 20 ms steps. It returns false when the server exits first or the time
    // runs out.
    for (int waited = 0; waited < 30000; waited += 20) {
        if (StartCount() > earlier) return true;
        if (!process_->Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

size_t ServerUnderTest::StartCount() const {
    static const std::string kStarted = "Interfaces initialized successfully.";
    const std::string logs = Logs();
    size_t count = 0;
    // Each occurrence is counted; the search resumes one character after the previous match.
    for (size_t at = logs.find(kStarted); at != std::string::npos; at = logs.find(kStarted, at + 1)) ++count;
    return count;
}

int ServerUnderTest::Stop() {
    if (!process_) return -1;
    process_->Signal(SIGTERM);
    // This wait allows 60 s, longer than ChildProcess's default of 20 s.
    return process_->Wait(60000);
}

void ServerUnderTest::Kill() {
    if (!process_) return;
    process_->Signal(SIGKILL);
    // SIGKILL gives the server no shutdown path; the exit status is discarded.
    process_->Wait(60000);
}

// The database path is taken relative to the test's directory.
std::string ServerUnderTest::DatabaseFile() const { return (dir_.Path() / TerminalDatabasePath()).string(); }

}  // namespace halvex::test
