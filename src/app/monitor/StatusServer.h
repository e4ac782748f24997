#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace halvex {

// The read-only HTTP side of the monitor: "/" (the status page), "/metrics" and
// "/healthz". GET (and HEAD) only, anything else 405; small requests only, short read and
// write time-outs, two worker threads, so a slow or hostile client cannot hold it. Owns
// its listener thread ("hx-status"); Start and Stop on the main thread, the page sources
// are called on the server's worker threads.
class CStatusServer {
public:
    struct Pages {
        std::function<std::string()> status;  // HTML
        std::function<std::string()> metrics;  // Prometheus text
        std::function<bool()> healthy;  // the interfaces run and no critical stop stands
        // Why it is not healthy, or what degrades it while healthy (a settlement in doubt);
        // empty (or unset) when there is nothing to say.
        std::function<std::string()> problem;
    };

    explicit CStatusServer(Pages pages);
    ~CStatusServer();
    CStatusServer(const CStatusServer&) = delete;
    CStatusServer& operator=(const CStatusServer&) = delete;

    // Binds address:port and serves; false with ErrorText when the address cannot be had.
    bool Start(const std::string& address, int port);
    void Stop();
    const std::string& ErrorText() const { return error_; }

private:
    void Route();

    const Pages pages_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};
    std::string error_;
};

}  // namespace halvex
