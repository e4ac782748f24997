/*
 * Drives a modem over a serial line: opening and configuring it from a port number and settings,
 * writing with a deadline, reading text lines and OK answers, watching the modem lines and hanging
 * up. Every wait polls the line's descriptor together with the optional stop event's descriptor,
 * so a set stop ends it early. Bytes read past the end of a line are kept in carry_ and handed out
 * before the line is read again; Close and PurgeInput discard them.
 */
#include "host/dial/SerialPort.h"

#include <poll.h>

#include <algorithm>
#include <cctype>

#include "base/TextFormat.h"
#include "base/log/LogWriter.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr int kMaxPortNumber = 255;
// Only these rates are accepted: 9600 passes, 4800 is refused.
constexpr int kBaudRates[] = {300, 1200, 2400, 9600, 19200, 115200};
constexpr uint32_t kLineStepMs = 1;

bool ReadSettings(int baudRate, char parity, char dataBits, char stopBits, SerialSettings& settings) {
    // Parity is compared in upper case, so 'e' counts as 'E'; data and stop bits come as digits,
    // and '8' becomes 8.
    parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baudRate) == std::end(kBaudRates)) return false;
    if (parity != 'E' && parity != 'N' && parity != 'O') return false;
    if ((dataBits != '7' && dataBits != '8') || (stopBits != '1' && stopBits != '2')) return false;
    settings = SerialSettings{baudRate, parity, dataBits - '0', stopBits - '0'};
    return true;
}

}  // namespace

CSerialPort::CSerialPort(DeviceFor deviceFor) : deviceFor_(std::move(deviceFor)) {}

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(int portNumber, int baudRate, char parity, char dataBits, char stopBits) {
    // Any previous line is released before the new port is checked, so a refused Open also leaves
    // the port closed.
    if (!Close()) return false;
    SerialSettings settings;
    // Port 0 or port 256 is refused before any device is opened.
    if (portNumber < 1 || portNumber > kMaxPortNumber || !ReadSettings(baudRate, parity, dataBits, stopBits, settings))
        return false;
    std::string error;
    std::unique_ptr<ISerialLine> line = OpenSerialLine(deviceFor_(portNumber), error);
    // The line is stored only once configured; a failed configure leaves the port without a line.
    if (!line || !line->Configure(settings, error)) return false;
    line_ = std::move(line);
    portNumber_ = portNumber;
    return true;
}

bool CSerialPort::Close() {
    line_.reset();
    carry_.clear();
    return true;
}

int CSerialPort::StopFd() const { return stop_ != nullptr ? stop_->ReadableFd() : -1; }

int CSerialPort::PollLine(short events, uint32_t timeoutMs) {
    // A descriptor of -1 (no line or no stop event) is ignored by poll.
    pollfd fds[2] = {{line_ ? line_->Fd() : -1, events, 0}, {StopFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeoutMs));
    // Stop is checked whichever descriptor woke the poll.
    if (Stopped()) return kStopped;
    // A device that went away stays "ready" for ever; nothing will come from it.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait(timeoutMs);
    return ready > 0 ? kDone : kTimeout;
}

int CSerialPort::Wait(uint32_t milliseconds) {
    // With no stop event, poll with no descriptors only sleeps for the time given.
    if (stop_ == nullptr) {
        ::poll(nullptr, 0, static_cast<int>(milliseconds));
        return kTimeout;
    }
    return stop_->Wait(milliseconds) ? kStopped : kTimeout;
}

int CSerialPort::WaitForActivity(uint32_t timeoutMs) {
    if (Stopped()) return kStopped;
    if (!line_) return Wait(timeoutMs);
    // What a look at the lines has already taken in does not make the line readable again.
    if (!carry_.empty() || line_->Pending() > 0) return kDone;
    return WaitForLineChange(timeoutMs);
}

int CSerialPort::WaitForLineChange(uint32_t timeoutMs) {
    if (Stopped()) return kStopped;
    // A negative pending count is treated as a failed line.
    if (!line_ || line_->Pending() < 0) return Wait(timeoutMs);  // a failed line: nothing will come
    if (line_->TakeLineChange()) return kDone;
    // Without change notifications, the poll wakes at least every kCarrierStepMs so that callers
    // can read the modem lines again.
    if (!line_->NotifiesLineChanges()) timeoutMs = std::min(timeoutMs, kCarrierStepMs);
    return PollLine(POLLIN, timeoutMs);
}

int CSerialPort::Write(const char* bytes, size_t length, uint32_t timeoutMs, bool* handedOver) {
    bool unused = false;
    // A null handedOver makes handed refer to a local, so the code below need not test for it.
    bool& handed = handedOver != nullptr ? *handedOver : unused;
    handed = length == 0;
    if (length == 0) return kDone;
    if (!line_) return kIoError;
    if (length > kOutputBufferSize) length = kOutputBufferSize - 1;
    const std::string buffer(bytes, length);
    const uint32_t start = TickCountNow();
    size_t sent = 0;
    for (;;) {
        if (sent < buffer.size()) {
            const long put = line_->Write(buffer.data() + sent, buffer.size() - sent);
            if (put < 0) return kIoError;
            sent += static_cast<size_t>(put);
            // Handed over means the line accepted every byte, even if some are still queued for
            // output.
            handed = sent == buffer.size();
        }
        // The write is done only when all bytes are accepted and the output queue is empty.
        if (sent == buffer.size() && line_->OutputQueued() == 0) return kDone;
        if (Stopped()) return kStopped;
        const uint32_t left = TickRemaining(start, timeoutMs);
        if (left == 0) {
            LogTransmitTimeout();
            return kTimeout;
        }
        // Room in the queue is announced; its draining is looked at step by step.
        if (PollLine(sent < buffer.size() ? POLLOUT : 0, std::min(left, kLineStepMs)) == kStopped) return kStopped;
    }
}

void CSerialPort::LogTransmitTimeout() {
    const ModemLines lines = Lines();
    const long waiting = line_->Pending();
    // Output waits for CTS (hardware flow control); DSR never holds it.
    const std::string state = FormatText("COMSTAT [cbInQue = %d,cbOutQue = %d, ctsHold = %d,DsrHold = %d]",
                                         static_cast<int>(std::max(waiting, 0L)),
                                         static_cast<int>(std::max(line_->OutputQueued(), 0L)), lines.cts ? 0 : 1, 0);
    CLogWriter::Instance().Log("TIMED OUT! on TRANSMIT!! [%s]\n", state.c_str());
}

int CSerialPort::SendCommand(const std::string& text, bool appendCr) {
    if (!appendCr) {
        PurgeInput();
        // Without a CR, pending input is dropped before the text is written, so later reads see
        // only the modem's answer.
        return WriteText(text, kCommandWriteMs);
    }
    const int written = WriteText(text, kCommandWriteMs);
    if (written != kDone) return written;
    // The pause lets the echo arrive before it is purged and the CR is sent.
    if (Wait(kEchoPauseMs) == kStopped) return kStopped;
    PurgeInput();  // the modem's echo
    return WriteText("\r", kCommandWriteMs);
}

size_t CSerialPort::BytesWaiting() {
    if (!line_) return 0;
    return carry_.size() + static_cast<size_t>(std::max(line_->Pending(), 0L));
}

size_t CSerialPort::ReadAvailable(size_t maximum) {
    if (!line_) return 0;
    // A read never takes more than one byte under the input buffer's size.
    maximum = std::min(maximum, kInputBufferSize - 1);
    if (!carry_.empty()) {
        // Carried bytes are served first and the line is not read in the same call; any carried
        // bytes beyond maximum stay for the next call.
        const size_t count = carry_.copy(input_, maximum);
        carry_.erase(0, count);
        return count;
    }
    const long got = line_->Read(input_, maximum);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

int CSerialPort::ReadLine(uint32_t timeoutMs, std::string& line) {
    line.clear();
    const uint32_t start = TickCountNow();
    for (;;) {
        if (Stopped()) return kStopped;
        const size_t got = ReadAvailable(kInputBufferSize);
        for (size_t i = 0; i < got; ++i) {
            const char c = input_[i];
            // CR is ignored and LF ends a line, with empty lines skipped, so "\r\nOK\r\n" reads as
            // "OK".
            if (c == '\r') continue;
            if (c != '\n') {
                // Characters past kMaxLine are dropped, but the line still ends at its LF.
                if (line.size() < kMaxLine) line += c;
            } else if (!line.empty()) {
                carry_.assign(input_ + i + 1, got - i - 1);  // the next answer, or the host's first byte
                return kDone;
            }
        }
        const uint32_t left = TickRemaining(start, timeoutMs);
        if (left == 0) return kTimeout;
        // When bytes remain carried, WaitForActivity returns at once, so the loop reads them
        // without waiting.
        if (WaitForActivity(left) == kStopped) return kStopped;
    }
}

int CSerialPort::WaitForOk(uint32_t timeoutMs) {
    std::string seen;  // only the tail matters: a match may straddle two reads
    const uint32_t start = TickCountNow();
    for (;;) {
        if (Stopped()) return kStopped;
        const size_t got = ReadAvailable(kInputBufferSize);
        seen.append(input_, got);
        // "0\r" is accepted as an OK answer alongside "OK".
        if (seen.find("OK") != std::string::npos || seen.find("0\r") != std::string::npos) return kDone;
        // Keeping the last byte lets "O" at the end of one read and "K" at the start of the next
        // still match.
        if (seen.size() > 1) seen.erase(0, seen.size() - 1);
        const uint32_t left = TickRemaining(start, timeoutMs);
        if (left == 0) return kTimeout;
        if (WaitForActivity(left) == kStopped) return kStopped;
    }
}

bool CSerialPort::WaitForCarrier(uint32_t timeoutMs) {
    const uint32_t start = TickCountNow();
    for (;;) {
        if (Stopped()) return false;
        if (IsCarrierOn()) return true;
        const uint32_t left = TickRemaining(start, timeoutMs);
        if (left == 0) return false;
        // The result is not needed here, because the loop checks stop, carrier and time again.
        WaitForLineChange(left);
    }
}

void CSerialPort::PurgeInput() {
    carry_.clear();
    if (line_) line_->DiscardInput();
}

bool CSerialPort::SetDtr() { return line_ && line_->SetDtr(true); }
bool CSerialPort::ClearDtr() { return line_ && line_->SetDtr(false); }

ModemLines CSerialPort::Lines() {
    ModemLines lines;
    if (!line_ || !line_->ReadModemLines(lines)) return ModemLines{};
    return lines;
}

bool CSerialPort::IsCtsOn() { return Lines().cts; }
bool CSerialPort::IsDsrOn() { return Lines().dsr; }
bool CSerialPort::IsCarrierOn() { return Lines().carrier; }

bool CSerialPort::HangUp() {
    // Dropping DTR asks the modem to end the call; the loop waits until the carrier goes off, a
    // stop arrives, or carrierDropMs passes.
    ClearDtr();
    const uint32_t start = TickCountNow();
    bool dropped = false;
    for (;;) {
        if (Stopped()) break;
        if (!IsCarrierOn()) {
            dropped = true;
            break;
        }
        const uint32_t left = TickRemaining(start, hangUpTimes_.carrierDropMs);
        if (left == 0) break;
        WaitForLineChange(left);
    }
    // The hang-up counts as confirmed only when the carrier dropped and an OK followed within
    // okMs; DTR is raised again in every case.
    const bool confirmed = dropped && WaitForOk(hangUpTimes_.okMs) == kDone;
    SetDtr();
    if (confirmed) return true;
    if (Stopped()) return false;
    // The modem keeps the call: the escape sequence between guard times, then the command.
    if (Wait(hangUpTimes_.guardMs) == kStopped) return false;
    // The escape sequence is sent without a CR, with a guard wait before and after it.
    SendCommand("+++", false);
    if (Wait(hangUpTimes_.guardMs) == kStopped) return false;
    SendCommand("ATH0", true);
    // Whether the hang-up succeeded now rests only on an OK answer to ATH0.
    return WaitForOk(hangUpTimes_.okMs) == kDone;
}

}  // namespace halvex
