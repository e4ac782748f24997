#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

// Line settings of a serial port: baud rate, parity ('N', 'E' or 'O'), data bits (7 or 8)
// and stop bits (1 or 2). Checked by the caller before they reach a line.
struct SerialSettings {
    int baudRate = 19200;
    char parity = 'E';
    int dataBits = 7;
    int stopBits = 1;
};

// The modem status lines as last seen.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool carrier = false;
};

// One open serial line with a modem on it, reached as a local device or over the network.
// Every call returns at once (nothing here blocks); the owner waits by polling Fd().
// Owned by one CSerialPort; called only from its owner's thread.
class ISerialLine {
public:
    virtual ~ISerialLine() = default;

    // Raw mode with the given settings, hardware (CTS) output flow control, DTR and RTS
    // on. False with a reason.
    virtual bool Configure(const SerialSettings& settings, std::string& error) = 0;
    // Polls readable when data (or, over the network, news of the modem lines) arrived.
    virtual int Fd() const = 0;
    // Whether a change of the modem lines makes Fd() readable; when not, a waiter for a
    // line change has to look again from time to time.
    virtual bool NotifiesLineChanges() const = 0;
    // True once after the modem lines changed (for lines that notify changes; the others
    // answer false).
    virtual bool TakeLineChange() = 0;
    // Data bytes that can be read now; -1 when the line failed.
    virtual long Pending() = 0;
    // Reads up to maximum data bytes that have arrived; 0 when none, -1 on error.
    virtual long Read(char* buffer, size_t maximum) = 0;
    // Queues bytes for sending: the count taken (0 when the output queue is full), -1 on error.
    virtual long Write(const char* data, size_t size) = 0;
    // Bytes queued and not yet sent; -1 when the line failed.
    virtual long OutputQueued() = 0;
    // Drops whatever has arrived and not been read.
    virtual void DiscardInput() = 0;
    virtual bool SetDtr(bool on) = 0;
    // False when the lines cannot be read (a device without them, a failed line).
    virtual bool ReadModemLines(ModemLines& lines) = 0;
};

// The HOST of a device text "rfc2217://HOST:PORT"; nullopt for a local device path.
std::optional<std::string> NetworkSerialHost(const std::string& device);

// Whether a host text names this machine: "localhost", an IPv4 address in 127.0.0.0/8 or
// the IPv6 loopback (bracketed or not). Any other name may resolve anywhere: false.
bool IsLoopbackHost(const std::string& host);

// The line for a device text: "rfc2217://HOST:PORT" reaches a serial server over TCP,
// anything else is a local terminal device path. nullptr with a reason when it cannot be
// opened.
std::unique_ptr<ISerialLine> OpenSerialLine(const std::string& device, std::string& error);

}  // namespace halvex
