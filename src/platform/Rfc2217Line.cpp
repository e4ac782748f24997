/*
 * Drives an RFC 2217 serial line over a non-blocking TCP socket. Configure queues the Telnet
 * option offers and the com-port SET commands, then pumps the socket until the server reports a
 * modem state. Every other call runs Pump first: it receives up to a bounded number of chunks,
 * splits them through the parser into data and commands, answers the commands and flushes the
 * queued output. Data bytes go into input_ up to its limit, and escaped output waits in output_
 * until the socket takes it. Once the connection has failed, every later call that pumps reports
 * the failure.
 */
#include "platform/Rfc2217Line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Socket.h"
#include "platform/Tick.h"

namespace halvex {

using namespace telnet;

CRfc2217Line::~CRfc2217Line() { ShutdownAndClose(socket_); }

std::unique_ptr<CRfc2217Line> CRfc2217Line::Connect(const std::string& hostAndPort, std::string& error) {
    // The last colon splits host from port, so "host:4001" gives port 4001. A non-numeric port
    // reads as 0 and is rejected.
    const size_t colon = hostAndPort.rfind(':');
    int port = 0;
    if (colon != std::string::npos) port = std::atoi(hostAndPort.c_str() + colon + 1);
    if (colon == std::string::npos || port <= 0 || port > 65535) {
        error = "no port in " + hostAndPort;
        return nullptr;
    }
    const int socket = ConnectTcp(hostAndPort.substr(0, colon), port, kConnectMs);
    if (socket < 0) {
        error = "no serial server at " + hostAndPort;
        return nullptr;
    }
    SetNoDelay(socket);
    return std::make_unique<CRfc2217Line>(socket);
}

bool CRfc2217Line::Configure(const SerialSettings& settings, std::string& error) {
    const uint32_t baud = static_cast<uint32_t>(settings.baudRate);
    // The baud rate is sent as four bytes, most significant first: 19200 (0x4B00) becomes 00 00 4B
    // 00.
    const char baudBytes[4] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                               static_cast<char>(baud >> 8), static_cast<char>(baud)};
    // Any parity other than 'E' or 'O' is sent as none.
    const uint8_t parity = settings.parity == 'E' ? kParityEven : settings.parity == 'O' ? kParityOdd : kParityNone;
    const auto one = [](uint8_t value) { return std::string(1, static_cast<char>(value)); };
    // Offers binary in both directions and offers the com port option. All of the setup is queued
    // through a single Send.
    std::string setup =
        Negotiation(kWill, kOptionBinary) + Negotiation(kDo, kOptionBinary) + Negotiation(kWill, kOptionComPort);
    setup += Subnegotiation(kOptionComPort, kSetBaudRate, std::string_view(baudBytes, 4));
    setup += Subnegotiation(kOptionComPort, kSetDataSize, one(static_cast<uint8_t>(settings.dataBits)));
    setup += Subnegotiation(kOptionComPort, kSetParity, one(parity));
    setup += Subnegotiation(kOptionComPort, kSetStopSize, one(static_cast<uint8_t>(settings.stopBits)));
    setup += Subnegotiation(kOptionComPort, kSetControl, one(kControlHardwareFlow));
    setup += Subnegotiation(kOptionComPort, kSetControl, one(kControlDtrOn));
    setup += Subnegotiation(kOptionComPort, kSetControl, one(kControlRtsOn));
    // A mask of all ones asks the server to report every modem state bit.
    setup += Subnegotiation(kOptionComPort, kSetModemStateMask, one(0xFF));
    if (!Send(setup)) {
        error = "serial server connection failed";
        return false;
    }
    // The lines are known once the server has reported them.
    const uint32_t start = TickCountNow();
    while (!stateKnown_) {
        // A DONT for the com port option, met during the pump, sets refused_ and ends the setup.
        if (!Pump() || refused_) {
            error = refused_ ? "serial server refuses the com port option" : "serial server connection failed";
            return false;
        }
        // A state that arrived in this pass ends the loop without another wait.
        if (stateKnown_) break;
        const uint32_t left = TickRemaining(start, kConfigureMs);
        // The wait is bounded by what is left of kConfigureMs since start. A left of 0 counts as
        // the window having run out.
        if (left == 0 || WaitReadable(socket_, static_cast<int>(left)) < 0) {
            error = "serial server did not report the modem lines";
            return false;
        }
    }
    return true;
}

bool CRfc2217Line::Pump() {
    char chunk[1024];
    // A bounded pass: a server that never stops sending cannot keep its reader here.
    for (int pass = 0; pass < kMaxChunksPerPump && !failed_; ++pass) {
        const ssize_t got = ::recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
        // A receive of 0 means the peer closed the connection; errors other than "would block" or
        // "interrupted" also fail the line.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            failed_ = true;
            break;
        }
        // Nothing more to read just now.
        if (got < 0) break;
        std::string data;
        std::vector<Command> commands;
        parser_.Feed(std::string_view(chunk, static_cast<size_t>(got)), data, commands);
        // input_ never grows past kInputLimit, so the subtraction cannot underflow. With 1000
        // bytes held and 50 arriving, 24 are kept and the rest are dropped.
        input_.append(data, 0, std::min(data.size(), kInputLimit - input_.size()));
        for (const Command& command : commands) Answer(command);
    }
    // Flushes replies that Answer queued but the socket did not take yet.
    Flush();
    return !failed_;
}

void CRfc2217Line::Answer(const Command& command) {
    const bool ours = command.option == kOptionBinary || command.option == kOptionComPort;
    switch (command.verb) {
        case kDo:
            // A DO for binary or the com port acknowledges our own offer. Any other DO is refused
            // with WONT.
            if (command.option == kOptionBinary) return;  // acknowledgements of what we offered
            if (command.option != kOptionComPort) Send(Negotiation(kWont, command.option));
            return;
        case kDont:
            // The server will not speak the com port option, and Configure gives up on seeing
            // this.
            if (command.option == kOptionComPort) refused_ = true;
            return;
        case kWill:
            // A WILL for our own options or for suppress-go-ahead is accepted without a reply. Any
            // other WILL is refused with DONT.
            if (!ours && command.option != kOptionSuppressGoAhead) Send(Negotiation(kDont, command.option));
            return;
        case kSb:
            // A server notification carries its suboption code, shifted by kServerOffset, followed
            // by one state byte.
            if (command.option == kOptionComPort && command.data.size() == 2 &&
                static_cast<uint8_t>(command.data[0]) == kServerOffset + kNotifyModemState) {
                const auto state = static_cast<uint8_t>(command.data[1]);
                // The flag stays set until it is taken, so several reports between two
                // TakeLineChange calls still show as one change. A first report of 0 counts as no
                // change.
                lineChanged_ = lineChanged_ || state != modemState_;
                modemState_ = state;
                stateKnown_ = true;
            }
            return;
        default: return;
    }
}

bool CRfc2217Line::Send(const std::string& bytes) {
    // The cap is above Write's kOutputLimit, so control commands still fit when data has filled
    // the queue.
    if (output_.size() + bytes.size() > kOutputLimit * 2 + 64) return false;
    output_ += bytes;
    return Flush();
}

bool CRfc2217Line::Flush() {
    while (!output_.empty() && !failed_) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        const ssize_t put = ::send(socket_, output_.data(), output_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0) {
            // When the socket would block, the unsent rest stays in output_ for the next Flush.
            if (errno == EAGAIN || errno == EINTR) break;
            failed_ = true;
            break;
        }
        // Only the prefix the socket took is removed after a partial send.
        output_.erase(0, static_cast<size_t>(put));
    }
    return !failed_;
}

bool CRfc2217Line::TakeLineChange() {
    Pump();
    const bool changed = lineChanged_;
    lineChanged_ = false;
    return changed;
}

// Data received before a failure stays readable; -1 only once the line has failed and nothing is
// left.
long CRfc2217Line::Pending() { return Pump() || !input_.empty() ? static_cast<long>(input_.size()) : -1; }

long CRfc2217Line::Read(char* buffer, size_t maximum) {
    // As with Pending, buffered data is still handed out after a failure.
    if (!Pump() && input_.empty()) return -1;
    const size_t count = std::min(maximum, input_.size());
    input_.copy(buffer, count);
    input_.erase(0, count);
    return static_cast<long>(count);
}

long CRfc2217Line::Write(const char* data, size_t size) {
    if (!Pump()) return -1;
    size_t taken = 0;
    std::string escaped;
    // Stops once the queue reaches kOutputLimit, and a doubled IAC can push it one byte over. The
    // count is of input bytes: "A\xFFB" queues 4 bytes and returns 3.
    while (taken < size && output_.size() + escaped.size() < kOutputLimit) {
        escaped += data[taken];
        if (static_cast<uint8_t>(data[taken]) == kIac) escaped += data[taken];
        ++taken;
    }
    output_ += escaped;
    // A partial send still counts every taken byte; the rest waits in output_.
    return Flush() ? static_cast<long>(taken) : -1;
}

// The count is of escaped bytes, so it can exceed the data bytes written.
long CRfc2217Line::OutputQueued() { return Flush() ? static_cast<long>(output_.size()) : -1; }

void CRfc2217Line::DiscardInput() {
    Pump();
    // Pumps first, so data already waiting on the socket is dropped as well.
    input_.clear();
}

bool CRfc2217Line::SetDtr(bool on) {
    return Pump() && Send(Subnegotiation(kOptionComPort, kSetControl,
                                         std::string(1, static_cast<char>(on ? kControlDtrOn : kControlDtrOff))));
}

bool CRfc2217Line::ReadModemLines(ModemLines& lines) {
    // False until the server's first modem state report has arrived.
    if (!Pump() || !stateKnown_) return false;
    lines.cts = (modemState_ & kStateCts) != 0;
    lines.dsr = (modemState_ & kStateDsr) != 0;
    lines.carrier = (modemState_ & kStateCarrier) != 0;
    return true;
}

}  // namespace halvex
