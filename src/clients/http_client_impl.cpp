/*
 * Implements the monitor server operations on top of server: each one is a single request wrapped
 * in counted, which records its outcome in the process-wide agent metrics and lets any exception
 * pass on. Login and the notify methods POST a JSON body and log the path after success; ping is a
 * GET carrying the uptime in its query. Retries go to request_retry, built on the same stop flag
 * the requests watch.
 */
#include "clients/http_client_impl.h"

#include "metrics/agent_metrics.h"
#include "utils/exceptions.h"
#include "utils/json.h"

#include <sstream>
#include <utility>

namespace orv::monitor_server {

namespace {

// Runs one request to the monitor server and counts how it ended.
template <typename Request>
void counted(Request request) {
    using outcome = metrics::agent_metrics::delivery_outcome;
    auto& metrics = metrics::agent_metrics::process();
    // The specific catch must stay before catch(...): an unsuccessful HTTP answer counts as
    // http_error, any other exception as transport_error, and both are rethrown for the caller or
    // retry loop. Only a request that returns counts as ok.
    try {
        request();
    } catch (const http_request_unsuccessful_exception&) {
        metrics.request_done(outcome::http_error);
        throw;
    } catch (...) {
        metrics.request_done(outcome::transport_error);
        throw;
    }
    metrics.request_done(outcome::ok);
}

} // namespace

http_client_impl::http_client_impl(std::string protocol, std::string address, std::string login,
                                   std::string password, std::uint32_t port,
                                   utils::logger& logger, zmq_socket_ptr zmq_debug_socket,
                                   bool dry_run, timeout request_timeout,
                                   std::atomic<bool>& should_stop, retry_sleeper sleeper,
                                   std::chrono::milliseconds retry_period, tls_options tls)
    : server(std::move(protocol), std::move(address), std::move(login), std::move(password), port,
             logger, std::move(zmq_debug_socket), dry_run, request_timeout, std::move(tls)),
      m_retry(should_stop, std::move(sleeper), retry_period) {
    abandon_requests_when_set(should_stop);
}

void http_client_impl::post(const std::string& path, const std::string& body) {
    counted([&] {
        // The answer is collected because the request writes into a stream; it is dropped unread.
        std::stringstream answer;
        curl_post_request(path, answer, body);
    });
}

void http_client_impl::send_notify(const std::string& path, const std::string& body) {
    // Logs only after post returned, so a failed notify leaves no log line.
    post(path, body);
    get_logger() << path;
}

void http_client_impl::login(const login_credentials& credentials) {
    // Members in name order, which is also the order the server expects.
    Json::Value body(Json::objectValue);
    body["email"] = credentials.email;
    body["password"] = credentials.password;
    body["server_uid"] = credentials.server_uid;
    post(req_login, utils::json_to_string(body));
    // Counted as a login only once the POST succeeded; a throw from post skips it.
    metrics::agent_metrics::process().login_done();
    get_logger() << req_login;
}

void http_client_impl::send_events(const std::string& json) {
    post(req_events, json);
    get_logger() << req_events;
}

void http_client_impl::send_company_notify(const std::string& json) {
    send_notify(req_companies_notify, json);
}

void http_client_impl::send_project_notify(const std::string& json) {
    send_notify(req_project_notify, json);
}

void http_client_impl::send_location_notify(const std::string& json) {
    send_notify(req_location_notify, json);
}

void http_client_impl::send_sublocation_notify(const std::string& json) {
    send_notify(req_sublocation_notify, json);
}

void http_client_impl::send_user_notify(const std::string& json) {
    send_notify(req_user_notify, json);
}

void http_client_impl::send_anchor_notify(const std::string& json) {
    send_notify(req_anchor_notify, json);
}

void http_client_impl::send_snapshot(const std::string& json) {
    // Unlike the other operations, logs before posting, so the line appears even when the request
    // fails.
    get_logger() << "snapshot";
    post(req_snapshot, json);
}

void http_client_impl::ping(int uptime) {
    counted([&] {
        std::stringstream answer;
        // Uptime 42 requests "/api/agent/events/ping?uptime=42".
        curl_get_request(req_ping + std::to_string(uptime), answer);
    });
}

void http_client_impl::retry_until_success(const std::function<void()>& operation) {
    m_retry.until_success(operation, get_logger());
}

} // namespace orv::monitor_server
