#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "AuthorizationModel.h"
#include "DialHost.h"
#include "ModemFaults.h"
#include "RequestJournal.h"
#include "SettlementModel.h"
#include "platform/TelnetCodes.h"
#include "platform/WakeSignal.h"

namespace halvex::hostsim {

// The simulated modem: an RFC 2217 serial server on loopback with a Hayes modem behind it.
// It takes the line settings, reports CTS, DSR and carrier, answers the initialisation
// with OK, "ATD..." with CONNECT (raising the carrier), and ends a call on a DTR drop or
// on "+++" followed by "ATH0"; on a call the dial host (CDialHost) answers. Frame bytes
// that arrive while no call is up are journalled as "dead-line". One
// connection at a time, served by one thread. Owned by main (or a test); Start and Stop
// from one thread.
class CModemServer {
public:
    static constexpr size_t kMaxCommandLine = 256;
    // How long after the acknowledgement the far end hangs up under drop-after-reply.
    static constexpr int kFarEndHangUpMs = 200;

    CModemServer(const ModemFaults& faults, CAuthorizationModel& authorization, CSettlementModel& settlement,
                 CRequestJournal& journal)
        : faults_(faults), authorization_(authorization), settlement_(settlement), journal_(journal) {}
    ~CModemServer() { Stop(); }
    CModemServer(const CModemServer&) = delete;
    CModemServer& operator=(const CModemServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port, see Port()). False with a reason.
    bool Start(int port, std::string& error);
    void Stop();
    int Port() const { return port_; }
    // Dial commands received, calls that came up, and calls ended by the caller, so far.
    int Dials() const { return dials_.load(); }
    int Calls() const { return calls_.load(); }
    int Hangups() const { return hangups_.load(); }

private:
    struct Call;
    void Run();
    void Serve(int socket);
    // What arrived: negotiations and line commands, data (modem commands or, on a
    // call, the dial host's), one command line; the answers are appended to out.
    void TakeCommand(Call& call, const telnet::Command& command, std::string& out);
    void TakeData(Call& call, const std::string& data, std::string& out);
    void TakeCommandLine(Call& call, const std::string& line, std::string& out);
    void SetCarrier(Call& call, bool on, std::string& out);
    void RecordDeadLine(const std::string& data);
    std::string ModemState(const Call& call) const;

    const ModemFaults& faults_;
    CAuthorizationModel& authorization_;
    CSettlementModel& settlement_;
    CRequestJournal& journal_;
    DialFaultsSpent spent_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> dials_{0};
    std::atomic<int> calls_{0};
    std::atomic<int> hangups_{0};
    CWakeSignal wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace halvex::hostsim
