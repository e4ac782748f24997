/*
 * Forks and execs programs with standard output and standard error sent to hidden files in the
 * working directory, and tracks their end with non-blocking waitpid. Running reaps the child once
 * and stores its status in status_. Wait and the destructor rely on that stored status, so the
 * child is never waited for twice. Free helpers run a program to completion, wrap it in setpriv
 * when running as root, locate built programs, and read or poll the log directory.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TempDir.h"

namespace halvex::test {

namespace {

// Names look like ".stdout-1234-3". The test's pid and a counter shared by every call keep the
// files of several children in one directory apart.
std::filesystem::path UniqueOutput(const std::filesystem::path& directory, const char* kind) {
    static int counter = 0;
    return directory / ("." + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, const std::filesystem::path& input)
    : outputPath_(UniqueOutput(workingDirectory, "stdout")), errorPath_(UniqueOutput(workingDirectory, "stderr")) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The signal mask survives fork and exec, so it is emptied here. Signals the test process
        // blocks then still reach the program, for example SIGTERM from Stop.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Failing to enter the directory exits with 126 and failing to exec exits with 127. Wait
        // reports both like any other exit status.
        if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> raw;
        // execv wants non-const char pointers. They point into this process's own copy of argv,
        // which lives until exec.
        for (auto& argument : argv) raw.push_back(argument.data());
        raw.push_back(nullptr);
        ::execv(program.c_str(), raw.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // A child still running is killed and reaped, so the test leaves no process behind.
    if (Running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const { ::kill(pid_, signal); }

bool ChildProcess::Running() {
    // status_ is -1 until the child is reaped. Any other value means it has ended: an exit code,
    // 128 plus a signal number, or -2 after Wait's timeout kill.
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // For example, exit(3) gives 3 and death by SIGTERM (15) gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int ChildProcess::Wait(uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        // The check runs every 10 ms. Past the deadline the child is killed and reaped, and
        // status_ is set to -2 so Running stays false from then on.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = -2;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the first reap, later calls return this stored status at once.
    return status_;
}

std::string ChildProcess::Output() const { return ReadFile(outputPath_); }
std::string ChildProcess::Errors() const { return ReadFile(errorPath_); }

int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory, std::string* output, std::string* errors) {
    // Standard input is /dev/null and the wait is the default 20 s. A program still running after
    // that is killed and -1 is returned.
    ChildProcess child(program, arguments, workingDirectory);
    const int status = child.Wait();
    if (output != nullptr) *output = child.Output();
    if (errors != nullptr) *errors = child.Errors();
    return status;
}

CommandLine WithoutPermissionOverride(const std::string& program, const std::vector<std::string>& arguments) {
    // A process that is not root has no permission override, so the program runs unchanged.
    if (::geteuid() != 0) return {program, arguments};
    // setpriv drops both capabilities from the bounding set before running the program, so root
    // inside it is held to file modes.
    std::vector<std::string> wrapped{"--bounding-set=-dac_override,-dac_read_search", program};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return {"/usr/bin/setpriv", wrapped};
}

std::string BuiltProgram(const std::string& name) { return std::string(HALVEX_BINARY_DIR) + "/" + name; }

std::string ReadLogs(const std::filesystem::path& workingDirectory) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code form, a missing MOVAREL_LOGS directory yields no files and an empty text
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(workingDirectory / "MOVAREL_LOGS", error))
        files.push_back(entry.path());
    // Sorting by path makes the concatenation order fixed, by file name.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += ReadFile(file);
    return text;
}

bool WaitForLogText(const std::filesystem::path& workingDirectory, const std::string& needle, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The check comes before the deadline test, so text that is already present is found even
        // with a zero timeout.
        if (ReadLogs(workingDirectory).find(needle) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace halvex::test
