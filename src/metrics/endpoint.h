#pragma once

#include "metrics/agent_metrics.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orv::metrics {

// The HTTP endpoint of the metrics, served by threads of its own (cpp-httplib),
// so that a scrape never waits for the main loop nor holds it up:
//   GET /metrics  the text exposition (Content-Type: text/plain; version=0.0.4);
//   GET /health   200 "ok", or 503 with the reason the health check gives.
// Other paths answer 404, other methods 405.
class endpoint {
public:
    // Runs before every exposition, on a thread of the endpoint: brings the
    // figures that are read when scraped up to date.
    using refresh = std::function<void()>;
    // Empty when healthy, otherwise why not; on a thread of the endpoint.
    using health_check = std::function<std::string()>;

    // Listens on `address`, "host:port" ("[::1]:port" for IPv6; port 0: any
    // free port); throws std::runtime_error when it cannot.
    endpoint(const std::string& address, agent_metrics& metrics, refresh before_scrape, health_check health);
    // Stops listening and waits for the requests being answered.
    ~endpoint();
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;

    // The port it listens on.
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::atomic<bool> m_listening_ended{false};
    std::thread m_thread;
};

} // namespace orv::metrics
