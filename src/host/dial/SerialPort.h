#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/SerialLine.h"

namespace halvex {

// A small, time-out driven interface to one serial port with a modem on it: open with
// fixed line settings and hardware flow control, write with a time-out, read what has
// arrived, read a modem response line, watch the modem status lines, hang up. Every wait
// is bounded and also ends when the owner's stop event is set (result kStopped). COM n
// is the device that `serial_device_format` names for n-1 (a terminal device, or a
// networked serial server as "rfc2217://HOST:PORT"). Owned by the dial link; only its
// thread calls it (the stop event may be set from any thread).
class CSerialPort {
public:
    enum Result { kDone = 0, kIoError = 1, kTimeout = 5, kStopped = 6 };

    static constexpr size_t kInputBufferSize = 1024;
    static constexpr size_t kOutputBufferSize = 4096;
    static constexpr size_t kMaxLine = kInputBufferSize - 1;  // longer modem lines are cut
    static constexpr uint32_t kCommandWriteMs = 5000;
    static constexpr uint32_t kEchoPauseMs = 40;
    static constexpr uint32_t kCarrierStepMs = 5;

    // The waits of HangUp.
    struct HangUpTimes {
        uint32_t carrierDropMs = 300;
        uint32_t guardMs = 1500;
        uint32_t okMs = 2000;
    };

    using DeviceFor = std::function<std::string(int portNumber)>;
    // deviceFor names the device of a port number (CSettings::SerialDeviceFor in the server).
    explicit CSerialPort(DeviceFor deviceFor);
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // baudRate 300, 1200, 2400, 9600, 19200 or 115200; parity 'E'/'N'/'O' (either case);
    // dataBits '7' or '8'; stopBits '1' or '2'. Anything else fails and leaves the port closed.
    bool Open(int portNumber, int baudRate, char parity, char dataBits, char stopBits);
    bool Close();
    bool IsOpen() const { return line_ != nullptr; }
    int PortNumber() const { return portNumber_; }
    void SetStopEvent(CEvent* stop) { stop_ = stop; }
    void SetHangUpTimes(const HangUpTimes& times) { hangUpTimes_ = times; }

    // handedOver, when given, tells whether every byte reached the line, which a failed
    // wait for them to leave it (flow control held, stop) does not take back.
    int Write(const char* bytes, size_t length, uint32_t timeoutMs, bool* handedOver = nullptr);
    int WriteText(const std::string& text, uint32_t timeoutMs, bool* handedOver = nullptr) {
        return Write(text.data(), text.size(), timeoutMs, handedOver);
    }
    int SendCommand(const std::string& text, bool appendCr);

    size_t BytesWaiting();
    // Reads into the input buffer (Input()); the count read. Bytes that arrived behind a
    // line ReadLine returned come first.
    size_t ReadAvailable(size_t maximum);
    const char* Input() const { return input_; }

    int ReadLine(uint32_t timeoutMs, std::string& line);
    int WaitForOk(uint32_t timeoutMs);
    bool WaitForCarrier(uint32_t timeoutMs);
    // kStopped when the stop event was set, else kTimeout.
    int Wait(uint32_t milliseconds);
    // Waits at most timeoutMs for data, a change of the modem lines or the stop event:
    // kStopped, kDone (something may have arrived) or kTimeout.
    int WaitForActivity(uint32_t timeoutMs);

    void PurgeInput();
    bool SetDtr();
    bool ClearDtr();
    bool IsCtsOn();
    bool IsDsrOn();
    bool IsCarrierOn();
    bool HangUp();

private:
    bool Stopped() const { return stop_ != nullptr && stop_->IsSet(); }
    int StopFd() const;
    // Polls the line for `events` and the stop event for at most timeoutMs.
    int PollLine(short events, uint32_t timeoutMs);
    // Waits at most timeoutMs for a change of the modem lines or the stop event.
    int WaitForLineChange(uint32_t timeoutMs);
    ModemLines Lines();
    void LogTransmitTimeout();

    DeviceFor deviceFor_;
    std::unique_ptr<ISerialLine> line_;
    int portNumber_ = 0;
    CEvent* stop_ = nullptr;
    HangUpTimes hangUpTimes_;
    char input_[kInputBufferSize] = {};
    std::string carry_;  // what came in behind the last line read, not yet handed out
};

}  // namespace halvex
