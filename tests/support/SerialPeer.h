#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/WakeSignal.h"

namespace halvex::test {

// A scripted networked serial server on loopback for the serial port's tests: it takes
// one connection, answers the modem-state mask with the lines it is told, and otherwise
// only records what the port sends and sends what the test gives it, byte for byte (so
// a test can send cut Telnet commands, endless bytes or unknown options). Stopped and
// joined by the destructor. Test thread and its own thread.
class SerialPeer {
public:
    explicit SerialPeer(uint8_t modemState);
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    // The device text for serial_device_format.
    std::string Device() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // Raw bytes to the port (false when no connection is up).
    bool Send(std::string_view bytes);
    // The data bytes (Telnet commands taken out) received so far.
    std::string Data() const;
    // Waits up to timeoutMs until Data() holds `part`.
    bool WaitForData(std::string_view part, uint32_t timeoutMs) const;

private:
    void Run();

    uint8_t modemState_;
    int listener_ = -1;
    int port_ = 0;
    int connection_ = -1;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::string data_;
    CWakeSignal wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace halvex::test
