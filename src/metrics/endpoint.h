#pragma once

#include "constants/constants.h"
#include "metrics/agent_metrics.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orv::metrics {

// How much one client may take of the endpoint.
struct endpoint_limits {
    std::size_t max_connections = constants::metrics_endpoint::max_connections;
    std::chrono::milliseconds request_deadline = constants::metrics_endpoint::request_deadline;
    std::size_t max_request_size = constants::metrics_endpoint::max_request_size;
};

// The HTTP endpoint of the metrics, served by threads of its own, so that a
// scrape never waits for the main loop nor holds it up:
//   GET /metrics  the text exposition (Content-Type: text/plain; version=0.0.4);
//   GET /health   200 "ok", or 503 with the reason the health check gives.
// Other paths answer 404, other methods 405, a request with a body 413 (the
// body unread), a request head longer than max_request_size 431; every answer
// closes the connection.
//
// One thread reads requests and writes answers for every connection without
// ever waiting on one, so that slow clients hold no thread: a request is
// handed to cpp-httplib (parsing, routing, the answer) on a thread of its pool
// only once its head has been read whole. A connection gets request_deadline
// for its request and answer together, at most max_connections are open, and
// the stop closes every connection at once.
class endpoint {
public:
    // Runs before every exposition, on a thread of the endpoint: brings the
    // figures that are read when scraped up to date.
    using refresh = std::function<void()>;
    // Empty when healthy, otherwise why not; on a thread of the endpoint.
    using health_check = std::function<std::string()>;

    // Listens on `address`, "host:port" ("[::1]:port" for IPv6; port 0: any
    // free port); throws std::runtime_error when it cannot.
    endpoint(const std::string& address, agent_metrics& metrics, refresh before_scrape, health_check health,
             endpoint_limits limits = {});
    // Closes every connection and waits only for the answers being computed.
    ~endpoint();
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;

    // The port it listens on.
    int port() const { return m_port; }

private:
    class state;

    std::unique_ptr<state> m_state;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace orv::metrics
