/*
 * Runs the simulated modem's accept loop on its own thread and serves each loopback connection to
 * the end before accepting the next. Serve polls the socket and the wake signal and passes
 * received bytes through the telnet parser. Negotiations and COM-port subnegotiations go to
 * TakeCommand; plain bytes go to TakeData, which either hands them to the call's dial host or
 * builds CR-ended AT command lines for TakeCommandLine. All replies from one poll round are
 * gathered in one string and sent together. SetCarrier is the only code that changes call.carrier,
 * and it always appends the resulting modem-state notice.
 */
#include "ModemServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/Socket.h"

namespace halvex::hostsim {

using namespace halvex::telnet;

namespace {

constexpr const char* kOk = "OK\r\n";
// Sent after a successful dial and when ATO resumes a call; under connectNoCarrier it is sent
// without raising the carrier.
constexpr const char* kConnect = "CONNECT 19200\r\n";
// In data mode this counts as the escape only when it is the whole data of one received chunk.
constexpr std::string_view kEscape = "+++";
// Bytes of the dial frames that no modem command contains.
constexpr char kFrameBytes[] = {dialframe::kStx, dialframe::kEtx, dialframe::kAck, dialframe::kNak, '\0'};

using SteadyClock = std::chrono::steady_clock;

// The poll's wait: until the far end hangs up, or for the next bytes.
int WaitMs(const std::optional<SteadyClock::time_point>& until) {
    // With no far-end hang-up pending, poll blocks until the socket or the wake signal is
    // readable.
    if (!until) return -1;
    // A deadline already past gives 0, so poll returns at once and Serve drops the carrier in that
    // round.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - SteadyClock::now()).count();
    return static_cast<int>(std::max<int64_t>(left, 0));
}

}  // namespace

// Per-connection state that Serve creates anew, so every accepted connection starts with DTR on,
// no carrier, command mode and an empty command line. host exists only while a call is up.
// dataMode can be false while the carrier is on, after a "+++" escape.
struct CModemServer::Call {
    CTelnetParser parser;
    bool dtr = true;
    bool carrier = false;
    bool dataMode = false;
    std::string commandLine;
    std::unique_ptr<CDialHost> host;
    std::optional<SteadyClock::time_point> farEndHangUp;  // when the far end ends the call
};

// Binds to loopback only. On any failure the socket is closed, listener_ is set back to -1 and no
// thread is started.
bool CModemServer::Start(int port, std::string& error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, so later calls never run on a socket that did
    // not bind.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "modem port " + std::to_string(port) + ": " + std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return false;
    }
    // Read back from getsockname, so a request for port 0 reports the port the kernel chose.
    port_ = ntohs(address.sin_port);
    // The thread starts only after the listener is ready, so Run never polls an unbound
    // descriptor.
    thread_ = std::thread(&CModemServer::Run, this);
    return true;
}

void CModemServer::Stop() {
    // Returns at once when no thread is running, so the destructor's call after an earlier Stop,
    // or after a failed Start, does nothing.
    if (!thread_.joinable()) return;
    stopping_ = true;
    // Wakes whichever poll the thread is blocked in, Run's or Serve's, so it sees stopping_
    // without waiting for network input.
    wake_.Wake();
    thread_.join();
    ::close(listener_);
    listener_ = -1;
}

void CModemServer::Run() {
    pthread_setname_np(pthread_self(), "sim-modem");
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
        // A poll error or a wake-up only loops back to the stopping_ check.
        if (::poll(fds, 2, -1) <= 0 || stopping_) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        SetNoDelay(socket);
        // Serve holds this thread for the whole connection, so a second client waits in the listen
        // backlog until the first one disconnects.
        Serve(socket);
        ShutdownAndClose(socket);
    }
}

void CModemServer::Serve(int socket) {
    Call call;
    char buffer[2048];
    while (!stopping_) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
        // The timeout is the time left until a pending far-end hang-up, or infinite when none is
        // pending.
        if (::poll(fds, 2, WaitMs(call.farEndHangUp)) < 0 || stopping_) continue;
        std::string out;
        // Checked in every round, whether or not bytes arrived, so a poll that timed out still
        // delivers the carrier drop and its modem-state notice.
        if (call.farEndHangUp && SteadyClock::now() >= *call.farEndHangUp) SetCarrier(call, false, out);
        if (fds[0].revents != 0) {
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            // Zero means the client closed, and a negative value means the read failed; Serve
            // returns and Run closes the socket.
            if (got <= 0) return;
            std::string data;
            std::vector<Command> commands;
            // Commands are handled before data, so replies to negotiations come ahead of the
            // modem's text in out.
            call.parser.Feed(std::string_view(buffer, static_cast<size_t>(got)), data, commands);
            for (const Command& command : commands) TakeCommand(call, command, out);
            if (!data.empty()) TakeData(call, data, out);
        }
        // A failed send ends the connection in the same way as a closed peer.
        if (!out.empty() && SendAll(socket, out.data(), out.size()) < 0) return;
    }
}

std::string CModemServer::ModemState(const Call& call) const {
    uint8_t state = 0;
    // CTS and DSR are reported as present unless the noCts or noDsr fault withholds them.
    if (!faults_.noCts) state |= kStateCts;
    if (!faults_.noDsr) state |= kStateDsr;
    if (call.carrier) state |= kStateCarrier;
    return Subnegotiation(kOptionComPort, kServerOffset + kNotifyModemState, std::string(1, static_cast<char>(state)));
}

void CModemServer::SetCarrier(Call& call, bool on, std::string& out) {
    // Data mode follows the carrier on both edges: raising the carrier enters data mode, and
    // dropping it returns to command mode.
    call.carrier = on;
    call.dataMode = on;
    call.farEndHangUp.reset();
    // The dial host is destroyed with the carrier. TakeData cannot reach it afterwards, because
    // dataMode is cleared at the same time and is only set again while the carrier is up.
    if (!on) call.host.reset();
    out += ModemState(call);
}

void CModemServer::TakeCommand(Call& call, const Command& command, std::string& out) {
    // WILL is accepted only for binary and COM-port. DO binary is agreed to, DO COM-port gets no
    // reply, and any other DO is refused with WONT.
    const bool known = command.option == kOptionBinary || command.option == kOptionComPort;
    switch (command.verb) {
        case kWill: out += Negotiation(known ? kDo : kDont, command.option); return;
        case kDo:
            if (command.option == kOptionBinary)
                out += Negotiation(kWill, kOptionBinary);
            else if (command.option != kOptionComPort)
                out += Negotiation(kWont, command.option);
            return;
        case kSb: break;
        default: return;
    }
    // Only COM-port subnegotiations that carry at least a code byte are handled; everything else
    // is dropped without a reply.
    if (command.option != kOptionComPort || command.data.empty()) return;
    const auto code = static_cast<uint8_t>(command.data[0]);
    const std::string value = command.data.substr(1);
    // Echoes the same value back under the code plus the server offset.
    out += Subnegotiation(kOptionComPort, kServerOffset + code, value);  // the acknowledgement
    // A new modem-state mask is followed at once by the current state.
    if (code == kSetModemStateMask) out += ModemState(call);
    // Only a SET-CONTROL with a one-byte value is examined for DTR.
    if (code != kSetControl || value.size() != 1) return;
    const auto control = static_cast<uint8_t>(value[0]);
    if (control == kControlDtrOn) call.dtr = true;
    if (control != kControlDtrOff) return;
    call.dtr = false;
    // DTR is recorded as off in every case. A live call is hung up, and counted in hangups_, only
    // when neither ignoreDtr nor keepCall is set.
    if (call.carrier && !faults_.ignoreDtr && !faults_.keepCall) {
        ++hangups_;
        SetCarrier(call, false, out);
        out += kOk;
    }
}

void CModemServer::TakeData(Call& call, const std::string& data, std::string& out) {
    if (call.dataMode) {
        if (data == kEscape) {  // the escape arrives alone, between its guard times
            call.dataMode = false;
            out += kOk;
            return;
        }
        // host is set here, because dataMode is only true while the carrier is up, and the carrier
        // is raised only after ATD has created the host.
        const DialOutput answer = call.host->Receive(data);
        out += answer.bytes;
        if (answer.dropCarrier) SetCarrier(call, false, out);
        // The far end hangs up kFarEndHangUpMs from now, and Serve's poll timeout then delivers
        // the drop.
        if (answer.dropCarrierSoon) call.farEndHangUp = SteadyClock::now() + std::chrono::milliseconds(kFarEndHangUpMs);
        return;
    }
    // The whole chunk is checked before it is split into lines, so one chunk is journalled at most
    // once.
    if (data.find_first_of(kFrameBytes) != std::string::npos) RecordDeadLine(data);
    for (const char c : data) {
        if (c == '\r') {
            std::string line = call.commandLine;
            call.commandLine.clear();
            TakeCommandLine(call, line, out);
            if (call.dataMode) return;  // what followed CONNECT's command is line noise
        } else if (c != '\n' && call.commandLine.size() < kMaxCommandLine) {
            call.commandLine += c;
        }
    }
}

// Frame bytes while no call is up went out on a dead line, into the modem's command mode.
void CModemServer::RecordDeadLine(const std::string& data) {
    JournalEntry entry;
    entry.host = "modem";
    // There is no call of its own, so the connection field takes the number of calls raised so
    // far.
    entry.connection = static_cast<uint64_t>(calls_.load());
    entry.route = "dial";
    entry.fault = "dead-line";
    entry.request.payload = data;
    journal_.Record(entry);
}

void CModemServer::TakeCommandLine(Call& call, const std::string& line, std::string& out) {
    std::string command = line;
    std::transform(command.begin(), command.end(), command.begin(), [](unsigned char c) { return std::toupper(c); });
    // A bare CR gets no answer at all.
    if (command.empty()) return;
    // Whatever stands before "AT" (an escape sent while no call was up) is not the command.
    const size_t at = command.find("AT");
    // For example, "xyz" is answered ERROR, while "+++ATH0" is cut down to "ATH0".
    if (at == std::string::npos) {
        out += "ERROR\r\n";
        return;
    }
    command.erase(0, at);
    // ATD counts as a dial even when a fault makes it fail; under noDialAnswer the modem answers
    // nothing.
    if (command.starts_with("ATD")) {
        ++dials_;
        if (faults_.noDialAnswer) return;
        if (faults_.busy)
            out += "BUSY\r\n";
        else if (faults_.noCarrier)
            out += "NO CARRIER\r\n";
        else if (faults_.connectNoCarrier)
            out += kConnect;
        // Under connectNoCarrier, CONNECT has already been sent, but no host or carrier follows,
        // so the modem stays in command mode.
        if (faults_.busy || faults_.noCarrier || faults_.connectNoCarrier) return;
        // Numbers each call that comes up, starting at 1; the dial host receives that number.
        const int callNumber = ++calls_;
        call.host = std::make_unique<CDialHost>(faults_, spent_, authorization_, settlement_, journal_,
                                                static_cast<uint64_t>(callNumber));
        SetCarrier(call, true, out);  // the carrier is up before the modem says so
        out += kConnect;
        // The dial host's opening bytes follow CONNECT in the same send.
        out += call.host->Connected().bytes;
        return;
    }
    // Matches ATH with any suffix, such as ATH0. Under keepCall it is refused and the call stays
    // up.
    if (command.starts_with("ATH")) {
        if (faults_.keepCall) {
            out += "ERROR\r\n";
            return;
        }
        if (call.carrier) {
            ++hangups_;
            SetCarrier(call, false, out);
        }
        // ATH with no call up is also answered OK, but no hangup is counted.
        out += kOk;
        return;
    }
    // ATO resumes data mode only on a live call; without a carrier it falls through to the plain
    // OK below.
    if (command.starts_with("ATO") && call.carrier) {
        call.dataMode = true;
        out += kConnect;
        return;
    }
    // Any other AT command, initialisation strings included, is answered OK unless noInitAnswer
    // silences it.
    if (!faults_.noInitAnswer) out += kOk;
}

}  // namespace halvex::hostsim
