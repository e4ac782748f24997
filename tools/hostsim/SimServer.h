#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostSimulator.h"
#include "SimOptions.h"
#include "TestAuthority.h"
#include "platform/Event.h"
#include "platform/ThreadPool.h"
#include "platform/WakeSignal.h"

namespace halvex::hostsim {

// The simulator's TLS listeners: one socket per listening address on the common port,
// each with its own certificate, an accept thread, and a thread for every open connection
// that reads requests (bounded, with time-outs), asks the simulator and carries out its
// action. A thread whose connection ended waits for the next one instead of ending: the
// lanes' host side opens a connection per authorisation. Owned by main; Start and Stop
// from one thread. Stop ends every connection at once.
class CSimServer {
public:
    CSimServer(const SimOptions& options, const CTestAuthority& authority, CHostSimulator& simulator)
        : options_(options), authority_(authority), simulator_(simulator) {}
    ~CSimServer() { Stop(); }
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    bool Start(std::string& error);
    void Stop();

    static constexpr size_t kMaxConnections = 512;

private:
    struct Listener {
        std::string address;
        int fd = -1;
        SslCtxPtr ctx;
    };

    void AcceptLoop();
    void Accept(const Listener& listener);
    void Serve(const Listener& listener, int fd, uint64_t id);
    void Close(int fd);  // forgets and closes an accepted descriptor
    bool Pause(uint32_t ms);  // false when the server stops meanwhile

    const SimOptions& options_;
    const CTestAuthority& authority_;
    CHostSimulator& simulator_;
    std::vector<Listener> listeners_;
    CWakeSignal wake_;
    CEvent stopping_{CEvent::Reset::Manual};
    std::thread acceptThread_;
    std::mutex lock_;  // guards the two below
    std::set<int> open_;  // every accepted descriptor not yet closed
    uint64_t nextId_ = 0;
    CThreadPool connections_{"hostsim-conn", kMaxConnections};  // its jobs use the above
};

}  // namespace halvex::hostsim
