#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::test {

// A program of this build started in a directory of the test's, with its output kept in
// files there. The destructor kills it if it still runs, so no test leaves one behind.
class ChildProcess {
public:
    // `input` becomes its standard input (a file of typed answers, or none at all).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingDirectory, const std::filesystem::path& input = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    // The exit status, or -1 when it did not end within timeoutMs (it is then killed).
    int Wait(uint32_t timeoutMs = 20000);
    bool Running();

    std::string Output() const;  // standard output so far
    std::string Errors() const;  // standard error so far

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path outputPath_;
    std::filesystem::path errorPath_;
};

// Runs a program to its end and returns its exit status.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory, std::string* output = nullptr,
               std::string* errors = nullptr);

// A program and its arguments, to be run as an account without the file permission
// override of root would run it: when the tests run as root, setpriv takes the override
// out of the program's capabilities, so the permissions a test sets apply to it.
struct CommandLine {
    std::string program;
    std::vector<std::string> arguments;
};
CommandLine WithoutPermissionOverride(const std::string& program, const std::vector<std::string>& arguments);

// The path of a program built beside the tests (halvex-server, halvex-pos, ...).
std::string BuiltProgram(const std::string& name);

// Every log file of a working directory, concatenated.
std::string ReadLogs(const std::filesystem::path& workingDirectory);

// Waits until the logs of a working directory contain `needle` (checked every 20 ms).
bool WaitForLogText(const std::filesystem::path& workingDirectory, const std::string& needle,
                    uint32_t timeoutMs = 10000);

}  // namespace halvex::test
