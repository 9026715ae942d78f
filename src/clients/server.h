#pragma once

#include "clients/tls_options.h"
#include "utils/logger.h"
#include "utils/noncopyable.h"
#include "utils/strong_typedef.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

struct curl_slist;
namespace Json {
class Value;
}
namespace zmq {
class socket_t;
}

namespace orv {

// One HTTP request at a time over libcurl. Every request of one object shares
// one share handle (cookies, DNS cache, TLS sessions, connections), so a session
// cookie received once is sent with every later request. Redirects are followed
// only within the scheme of the address (an https server is never left for
// http, which would send the body in clear). Optionally mirrors each request as
// JSON to a ZeroMQ debug socket, with the password and the cookie values
// masked. Not for use from several threads.
class server : utils::noncopyable {
public:
    // Whole-request time limit in seconds.
    using timeout = utils::strong_typedef<std::int64_t, struct server_timeout_tag>;
    // Deletes the debug socket where its type is complete; converts from the
    // default deleter, so a std::unique_ptr<zmq::socket_t> can be handed over.
    struct zmq_socket_deleter {
        zmq_socket_deleter() noexcept = default;
        zmq_socket_deleter(std::default_delete<zmq::socket_t>) noexcept {}
        void operator()(zmq::socket_t* socket) const;
    };
    using zmq_socket_ptr = std::unique_ptr<zmq::socket_t, zmq_socket_deleter>;

    server(std::string protocol, std::string address, std::string login, std::string password,
           std::uint32_t port, utils::logger& logger, zmq_socket_ptr zmq_debug_socket,
           bool dry_run, timeout request_timeout, tls_options tls = {});
    virtual ~server();

    // Sends `method` to m_address + path with `data` as a JSON body (none when
    // empty); the answer body is appended to `answer`. Throws orv::exception on a
    // transport error and http_request_unsuccessful_exception on a non-2xx status.
    void perform_request(const std::string& path, std::stringstream& answer,
                         const std::string& data, const std::string& method);
    void curl_get_request(const std::string& path, std::stringstream& answer);
    void curl_post_request(const std::string& path, std::stringstream& answer,
                           const std::string& data);
    void curl_put_request(const std::string& path, std::stringstream& answer,
                          const std::string& data);
    void curl_del_request(const std::string& path, std::stringstream& answer);

    // Parses the whole answer as JSON; `name` only names the request in the error.
    void parse_answer(const std::string& name, std::stringstream& answer, Json::Value& output);
    // The error of an answer that does not parse: "In <name>, parse failed with error: <error>".
    [[noreturn]] static void throw_parse_failure(const std::string& name, const std::string& error);

    utils::logger& get_logger() { return m_logger; }

    // How the debug mirror shows an answer (as JSON when it parses, else as a
    // JSON string) and a request body (the same, with a login's password masked).
    static Json::Value mirrored_answer(const std::string& answer);
    static Json::Value mirrored_body(const std::string& body);

protected:
    // From now on a request in progress is abandoned (an orv::exception, as for
    // a transport error) within about a second of the flag being set, so that a
    // silent server cannot hold up a stop; every request still gets
    // constants::request_grace_after_stop to complete.
    void abandon_requests_when_set(const std::atomic<bool>& should_stop) { m_should_stop = &should_stop; }

private:
    // Owns the libcurl share handle (a CURLSH*).
    struct share_deleter {
        void operator()(void* handle) const;
    };

    void log_request(const std::string& url, const std::string& data, const std::string& answer,
                     long http_code, const curl_slist* cookies);

    // The request's URL, `m_request_base` + path, connected to through
    // m_connect_to (when a TLS server name stands in for the address's host).
    void set_link_options(void* curl_handle) const;

    std::string m_protocol;
    std::string m_address;
    // The scheme redirects may use: the address's own, else m_protocol.
    std::string m_scheme;
    // m_address, with tls.server_name as its host when one is set.
    std::string m_request_base;
    // "name:port:host:port" when tls.server_name is set.
    std::string m_connect_to;
    tls_options m_tls;
    std::string m_login;
    std::string m_password;
    std::uint32_t m_port;
    utils::logger& m_logger;
    std::unique_ptr<void, share_deleter> m_shared_data;
    zmq_socket_ptr m_zmq_debug_socket;
    bool m_dry_run;
    timeout m_timeout;
    const std::atomic<bool>* m_should_stop = nullptr;
};

} // namespace orv
