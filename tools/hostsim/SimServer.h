#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostSimulator.h"
#include "SimOptions.h"
#include "TestAuthority.h"
#include "platform/Event.h"
#include "platform/WakeSignal.h"

namespace halvex::hostsim {

// The simulator's TLS listeners: one socket per listening address on the common port,
// each with its own certificate, an accept thread, and one thread per connection that
// reads requests (bounded, with time-outs), asks the simulator and carries out its action.
// Owned by main; Start and Stop from one thread. Stop ends every connection at once.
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
    struct Connection {
        int fd = -1;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    void AcceptLoop();
    void Accept(const Listener& listener);
    void Serve(const Listener& listener, int fd, uint64_t id);
    void ReapFinished();
    bool Pause(uint32_t ms);  // false when the server stops meanwhile

    const SimOptions& options_;
    const CTestAuthority& authority_;
    CHostSimulator& simulator_;
    std::vector<Listener> listeners_;
    CWakeSignal wake_;
    CEvent stopping_{CEvent::Reset::Manual};
    std::thread acceptThread_;
    std::mutex lock_;  // guards connections_
    std::list<Connection> connections_;
    uint64_t nextId_ = 0;
};

}  // namespace halvex::hostsim
