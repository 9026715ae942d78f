#include "metrics/endpoint.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <sys/socket.h>

namespace orv::metrics {

namespace {

constexpr const char* exposition_type = "text/plain; version=0.0.4; charset=utf-8";
// One scrape and one health check at a time are all a monitoring system makes.
constexpr std::size_t serving_threads = 2;
// A client that sends nothing for this long is cut off.
constexpr time_t request_timeout_seconds = 5;

} // namespace

endpoint::endpoint(const std::string& address, agent_metrics& metrics, refresh before_scrape,
                   health_check health)
    : m_server(std::make_unique<httplib::Server>()) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw std::runtime_error("Metrics endpoint: '" + address + "' is not \"host:port\"");
    }
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    int port = -1;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Metrics endpoint: '" + address + "' has no port from 0 to 65535");
    }

    auto& server = *m_server;
    server.new_task_queue = [] { return new httplib::ThreadPool(serving_threads); };
    server.set_read_timeout(request_timeout_seconds);
    server.set_write_timeout(request_timeout_seconds);
    server.set_keep_alive_max_count(1);
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
    // would let a second agent share the port instead of being refused.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/metrics", [&metrics, before_scrape](const httplib::Request&, httplib::Response& response) {
        if (before_scrape) {
            before_scrape();
        }
        response.set_content(metrics.exposition(), exposition_type);
    });
    server.Get("/health", [health](const httplib::Request&, httplib::Response& response) {
        const std::string problem = health ? health() : std::string();
        response.status = problem.empty() ? 200 : 503;
        response.set_content(problem.empty() ? "ok\n" : problem + "\n", "text/plain");
    });
    const auto refuse = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET");
        response.set_content("only GET\n", "text/plain");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    server.Options(".*", refuse);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        response.status = 500;
        response.set_content(what + "\n", "text/plain");
    });

    const bool bound = port == 0 ? (m_port = server.bind_to_any_port(host)) > 0
                                 : (m_port = port, server.bind_to_port(host, port));
    if (!bound) {
        throw std::runtime_error("Metrics endpoint: cannot listen on '" + address + "'");
    }
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listening_ended = true;
    });
}

endpoint::~endpoint() {
    // A stop before the thread has begun to listen is not seen by the
    // library: it is repeated until the listening has ended.
    while (!m_listening_ended.load()) {
        m_server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_thread.join();
}

} // namespace orv::metrics
