/*
 * Declares the monitor server client, which takes its transport from server and its interface from
 * http_client. The request paths are constants, and a request_retry serves retry_until_success.
 */
#pragma once

#include "clients/http_client.h"
#include "clients/request_retry.h"
#include "clients/server.h"

#include <atomic>

namespace orv::monitor_server {

// The monitor server client over orv::server: one POST (or the ping GET) per
// operation. The retry sleeper can be replaced (tests); it is handed the retry
// period. Without one, a retry pause ends early once the stop flag is set.
class http_client_impl : public server, public http_client {
public:
    static constexpr const char* req_login = "/api/passport/login";
    static constexpr const char* req_events = "/api/agent/events";
    static constexpr const char* req_companies_notify = "/api/agent/companies/notify";
    static constexpr const char* req_project_notify = "/api/agent/projects/notify";
    static constexpr const char* req_location_notify = "/api/agent/locations/notify";
    static constexpr const char* req_sublocation_notify = "/api/agent/sublocations/notify";
    static constexpr const char* req_user_notify = "/api/agent/users/notify";
    static constexpr const char* req_anchor_notify = "/api/agent/anchors/notify";
    static constexpr const char* req_snapshot = "/api/agent/companies/snapshot";
    // Ends with the query key, so ping appends the uptime straight after it.
    static constexpr const char* req_ping = "/api/agent/events/ping?uptime=";

    // Beyond the server settings only should_stop is required; the sleeper defaults to empty, the
    // retry period to constants::request_retry_period and TLS to default options.
    http_client_impl(std::string protocol, std::string address, std::string login,
                     std::string password, std::uint32_t port, utils::logger& logger,
                     zmq_socket_ptr zmq_debug_socket, bool dry_run, timeout request_timeout,
                     std::atomic<bool>& should_stop, retry_sleeper sleeper = {},
                     std::chrono::milliseconds retry_period = constants::request_retry_period,
                     tls_options tls = {});

    void login(const login_credentials& credentials) override;
    void send_events(const std::string& json) override;
    void send_company_notify(const std::string& json) override;
    void send_project_notify(const std::string& json) override;
    void send_location_notify(const std::string& json) override;
    void send_sublocation_notify(const std::string& json) override;
    void send_user_notify(const std::string& json) override;
    void send_anchor_notify(const std::string& json) override;
    void send_snapshot(const std::string& json) override;
    void ping(int uptime) override;
    void retry_until_success(const std::function<void()>& operation) override;

private:
    // Shared by every POST operation; counts the request's outcome and throws on failure.
    void post(const std::string& path, const std::string& body);
    // A post followed by logging the path, used by the six notify operations.
    void send_notify(const std::string& path, const std::string& body);

    // Built from the constructor's stop flag, sleeper and period.
    request_retry m_retry;
};

} // namespace orv::monitor_server
