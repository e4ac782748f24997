// halvex-pos: a point-of-sale lane on the command line. Logs in to a Halvex server, sends
// requests and prints every answer as its (decrypted) XML document.
//
//   halvex-pos [--host H] [--port P] [--password-file F | --password X] [--alternate] [--trace T]
//              [--file F] [--abort] [--login-only] [--wait S] [--config halvex.conf]
//              Key=Value ... [+ Key=Value ...]
//
// Fields on the command line form one request; "+" starts the next. A file holds one
// field per line, requests separated by blank lines ('#' lines are comments).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/Settings.h"
#include "lane/LaneConnection.h"

namespace {

// 1 is a login that failed or was refused; 2 is bad usage or an unreadable settings, request or
// password file.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
// 3 is a connection that could not be opened within 5 s; 4 is a request or abort without its final
// answer in time.
constexpr int kExitUnreachable = 3;
constexpr int kExitNoAnswer = 4;

using Request = std::vector<std::string>;

// "A=1 B=2 + C=3" gives [[A=1, B=2], [C=3]]. A leading, trailing or doubled "+" makes an empty
// request, which erase_if then drops.
std::vector<Request> SplitArguments(const std::vector<std::string>& arguments) {
    std::vector<Request> requests(1);
    for (const std::string& argument : arguments) {
        if (argument == "+") {
            requests.emplace_back();
        } else {
            requests.back().push_back(argument);
        }
    }
    std::erase_if(requests, [](const Request& request) { return request.empty(); });
    return requests;
}

// Appends to requests, so file requests follow those from the command line. It fails only when the
// file cannot be opened.
bool ReadRequestFile(const std::string& path, std::vector<Request>& requests) {
    std::ifstream file(path);
    if (!file) return false;
    Request current;
    std::string line;
    while (std::getline(file, line)) {
        // Dropping a trailing CR lets files with CRLF line ends give the same fields.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment line is skipped without ending the current request; only a truly empty line
        // does that.
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty()) {
            if (!current.empty()) requests.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    if (!current.empty()) requests.push_back(current);
    return true;
}

// Other users see a process's arguments (ps, /proc): a password given on the command line is
// blanked there as soon as it has been read.
void HidePasswordArgument(int argc, char** argv) {
    // Runs after CLI11_PARSE has copied the value into its string. The overwrite keeps the
    // argument's length, so "--password=abc" becomes "--password=xxx". "--password-file" matches
    // neither test.
    constexpr std::string_view kOption = "--password";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == kOption && i + 1 < argc) {
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
        } else if (argument.starts_with("--password=")) {
            std::memset(argv[i] + kOption.size() + 1, 'x', argument.size() - kOption.size() - 1);
        }
    }
}

// The first line of the file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& password) {
    std::ifstream file(path);
    if (!file) return false;
    std::getline(file, password);
    // Only the first line counts; a CR from a CRLF file is not part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

void Print(const halvex::LaneAnswer& answer) {
    std::printf("%s answer:\n%s\n", answer.encrypted ? "Encrypted" : "Clear", answer.document.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"halvex-pos: a point-of-sale lane for a Halvex server"};
    std::string host = "127.0.0.1", password, passwordFile, trace, file, config;
    int port = 9000, waitSeconds = 60;
    bool alternate = false, abort = false, loginOnly = false;
    std::vector<std::string> fields;
    cli.add_option("--host", host, "Server address");
    cli.add_option("--port", port, "Server port");
    cli.add_option("--password-file", passwordFile,
                   "Read the client/server password (merchant parameter 9) from the first line of this file");
    cli.add_option("--password", password,
                   "Client/server password; other users may see it before it is blanked: prefer --password-file");
    cli.add_flag("--alternate", alternate, "Log in with the alternate challenge key (client kind M)");
    cli.add_option("--trace", trace, "User trace data sent in front of each request");
    cli.add_option("--file", file, "Read requests from a file: one field per line, blank line between requests");
    cli.add_flag("--abort", abort, "Send an abort request after the other requests");
    cli.add_flag("--login-only", loginOnly, "Only log in (to check a lane's phrases and password), send nothing");
    cli.add_option("--wait", waitSeconds, "Seconds to wait for each final answer");
    cli.add_option("--config", config, "Settings file with the challenge phrases (default: built-in phrases)");
    cli.add_option("fields", fields, "Key=Value fields of a request; '+' starts the next request");
    // On a parse error or --help this returns from main with CLI11's status.
    CLI11_PARSE(cli, argc, argv);
    HidePasswordArgument(argc, argv);

    halvex::CSettings settings;
    std::string error;
    // Without --config the default settings are used, with the built-in challenge phrases.
    if (!config.empty() && !halvex::CSettings::LoadFile(config, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    std::vector<Request> requests = SplitArguments(fields);
    if (!file.empty() && !ReadRequestFile(file, requests)) {
        std::fprintf(stderr, "Cannot read %s\n", file.c_str());
        return kExitUsage;
    }
    // A password file, when given, replaces any --password value.
    if (!passwordFile.empty() && !ReadPasswordFile(passwordFile, password)) {
        std::fprintf(stderr, "Cannot read %s\n", passwordFile.c_str());
        return kExitUsage;
    }
    // Without requests, --abort or --login-only the lane would log in and do nothing, so this
    // counts as a usage error.
    if (requests.empty() && !abort && !loginOnly) {
        std::fprintf(stderr,
                     "Nothing to send: give the Key=Value fields of a request, --file, --abort, or --login-only "
                     "to check the login alone (see --help).\n");
        return kExitUsage;
    }

    halvex::CLaneConnection lane(settings);
    if (!lane.Connect(host, port, 5000)) {
        std::fprintf(stderr, "Cannot reach the server at %s:%d\n", host.c_str(), port);
        return kExitUnreachable;
    }
    halvex::LaneAnswer verdict;
    // --alternate sends client kind "M", so the challenge answer and the proof use challenge key
    // C.
    if (!lane.Login(alternate ? "M" : "", password, verdict)) {
        // An empty document means no verdict arrived at all (no greeting, send failure or no
        // reply), as opposed to a verdict that refused.
        if (verdict.document.empty()) {
            std::fprintf(stderr, "The server did not complete the login.\n");
        } else {
            std::fprintf(stderr, "Login refused: %s %s\n", verdict.returnCode.c_str(), verdict.text.c_str());
        }
        return kExitRefused;
    }
    std::printf("Logged in to %s:%d.\n", host.c_str(), port);

    // Requests go one at a time in order, and each waits for its final answer before the next is
    // sent.
    for (const Request& request : requests) {
        std::vector<halvex::LaneAnswer> answers;
        const bool complete = lane.Request(request, trace, answers, waitSeconds * 1000);
        // Interim answers are printed even when no final answer followed.
        for (const halvex::LaneAnswer& answer : answers) Print(answer);
        if (!complete) {
            std::fprintf(stderr, "No final answer within %d seconds.\n", waitSeconds);
            return kExitNoAnswer;
        }
    }
    if (abort) {
        halvex::LaneAnswer answer;
        // The abort's answer is read without a request key, so only a clear reply is accepted.
        if (!lane.SendAbort(trace) || !lane.ReadAnswer(nullptr, answer, waitSeconds * 1000)) {
            std::fprintf(stderr, "No answer to the abort within %d seconds.\n", waitSeconds);
            return kExitNoAnswer;
        }
        Print(answer);
    }
    return kExitOk;
}
