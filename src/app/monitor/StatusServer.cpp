#include "app/monitor/StatusServer.h"

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <thread>

namespace halvex {

namespace {

constexpr int kWorkers = 2;
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kWriteTimeoutSeconds = 2;
constexpr size_t kMostBodyBytes = 1024;
constexpr size_t kMostRequestsPerConnection = 20;
constexpr const char* kAllowed = "GET, HEAD";
// Nothing on the pages may load from anywhere; inline style only.
constexpr const char* kContentPolicy = "default-src 'none'; style-src 'unsafe-inline'";

void NotAllowed(const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", kAllowed);
    response.set_content("Method Not Allowed\n", "text/plain");
}

}  // namespace

CStatusServer::CStatusServer(Pages pages) : pages_(std::move(pages)) {}

CStatusServer::~CStatusServer() { Stop(); }

void CStatusServer::Route() {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server_->set_read_timeout(kReadTimeoutSeconds, 0);
    server_->set_write_timeout(kWriteTimeoutSeconds, 0);
    server_->set_keep_alive_timeout(kReadTimeoutSeconds);
    server_->set_keep_alive_max_count(kMostRequestsPerConnection);
    server_->set_payload_max_length(kMostBodyBytes);
    // Address reuse for a quick restart, but no port sharing: another program must not be
    // able to listen on the status port beside the server and answer in its name.
    server_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_default_headers({{"Cache-Control", "no-store"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Content-Security-Policy", kContentPolicy}});

    server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(pages_.status(), "text/html; charset=utf-8");
    });
    server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(pages_.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    server_->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
        const bool healthy = pages_.healthy();
        const std::string problem = pages_.problem ? pages_.problem() : std::string();
        response.status = healthy ? 200 : 503;
        const std::string text = healthy ? (problem.empty() ? "ok" : "degraded: " + problem)
                                         : (problem.empty() ? "interfaces stopped" : problem);
        response.set_content(text + "\n", "text/plain");
    });
    const char* any = ".*";
    server_->Post(any, NotAllowed);
    server_->Put(any, NotAllowed);
    server_->Patch(any, NotAllowed);
    server_->Delete(any, NotAllowed);
    server_->Options(any, NotAllowed);
}

bool CStatusServer::Start(const std::string& address, int port) {
    if (server_) return true;
    server_ = std::make_unique<httplib::Server>();
    listenEnded_ = false;
    Route();
    if (!server_->bind_to_port(address, port)) {
        error_ = "cannot listen on " + address + " port " + std::to_string(port);
        server_.reset();
        return false;
    }
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "hx-status");
        server_->listen_after_bind();
        listenEnded_ = true;
    });
    return true;
}

void CStatusServer::Stop() {
    if (!server_) return;
    // The listener ignores a stop that comes before its loop has begun; that loop begins
    // at once after Start, so this wait is a few instructions long at most.
    while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace halvex
