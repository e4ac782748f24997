#pragma once

#include <string>
#include <vector>

#include "platform/SerialLine.h"
#include "platform/TelnetCodes.h"

namespace halvex {

// A serial line on a networked serial server, reached over TCP with the Telnet Com Port
// Control Option (RFC 2217): the line settings, hardware flow control and DTR go out as
// SET commands, CTS, DSR and carrier come in as NOTIFY-MODEMSTATE, data travels with IAC
// doubled. The received data waits in a bounded buffer of its own (what does not fit is
// dropped, as a full receive queue of a real port drops it). Owned by one CSerialPort;
// its thread only.
class CRfc2217Line final : public ISerialLine {
public:
    static constexpr size_t kInputLimit = 1024;
    static constexpr size_t kOutputLimit = 8192;
    static constexpr int kMaxChunksPerPump = 16;
    // How long Configure waits for the server to report the modem lines.
    static constexpr uint32_t kConfigureMs = 2000;
    static constexpr int kConnectMs = 2000;

    explicit CRfc2217Line(int socket) : socket_(socket) {}
    ~CRfc2217Line() override;
    CRfc2217Line(const CRfc2217Line&) = delete;
    CRfc2217Line& operator=(const CRfc2217Line&) = delete;

    // Connects to "HOST:PORT"; nullptr with a reason.
    static std::unique_ptr<CRfc2217Line> Connect(const std::string& hostAndPort, std::string& error);

    bool Configure(const SerialSettings& settings, std::string& error) override;
    int Fd() const override { return socket_; }
    bool NotifiesLineChanges() const override { return true; }
    bool TakeLineChange() override;
    long Pending() override;
    long Read(char* buffer, size_t maximum) override;
    long Write(const char* data, size_t size) override;
    long OutputQueued() override;
    void DiscardInput() override;
    bool SetDtr(bool on) override;
    bool ReadModemLines(ModemLines& lines) override;

private:
    // Takes in what the socket holds (data, negotiations, modem states); false once the
    // connection failed or ended.
    bool Pump();
    void Answer(const telnet::Command& command);
    bool Send(const std::string& bytes);
    bool Flush();

    int socket_;
    bool failed_ = false;
    bool refused_ = false;  // the server will not speak the option
    bool stateKnown_ = false;  // a modem state arrived
    uint8_t modemState_ = 0;
    bool lineChanged_ = false;  // a report changed the lines since TakeLineChange
    CTelnetParser parser_;
    std::string input_;
    std::string output_;  // escaped bytes the socket has not taken yet
};

}  // namespace halvex
