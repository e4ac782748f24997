#pragma once

#include <string>

#include "platform/SerialLine.h"

namespace halvex {

// A serial line on a local terminal device (/dev/ttyS0, /dev/ttyUSB0, a pseudo-terminal):
// termios for the line settings, TIOCMGET/TIOCMBIS/TIOCMBIC for the modem lines, a
// non-blocking descriptor for the data. A device without modem lines (a pseudo-terminal)
// still carries data; its modem-line calls fail. Owned by one CSerialPort; its thread only.
class CTermiosLine final : public ISerialLine {
public:
    // Takes an open descriptor (closed by the destructor).
    explicit CTermiosLine(int fd) : fd_(fd) {}
    ~CTermiosLine() override;
    CTermiosLine(const CTermiosLine&) = delete;
    CTermiosLine& operator=(const CTermiosLine&) = delete;

    // Opens the device exclusively, non-blocking; nullptr with a reason.
    static std::unique_ptr<CTermiosLine> Open(const std::string& path, std::string& error);

    bool Configure(const SerialSettings& settings, std::string& error) override;
    int Fd() const override { return fd_; }
    bool NotifiesLineChanges() const override { return false; }
    bool TakeLineChange() override { return false; }
    long Pending() override;
    long Read(char* buffer, size_t maximum) override;
    long Write(const char* data, size_t size) override;
    long OutputQueued() override;
    void DiscardInput() override;
    bool SetDtr(bool on) override;
    bool ReadModemLines(ModemLines& lines) override;

private:
    int fd_;
};

}  // namespace halvex
