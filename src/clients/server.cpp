#include "clients/server.h"

#include "constants/constants.h"
#include "metrics/liveness.h"
#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/scope_guard.h"
#include "utils/syslog_sink.h"
#include "utils/timestamp.h"

#include <curl/curl.h>
#include <json/json.h>
#include <syslog.h>
#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <new>
#include <sstream>
#include <utility>

namespace orv {

namespace {

// libcurl write callback: appends each block to the answer stream. Must not let
// an exception escape into C code; returning a short count aborts the transfer.
size_t write_to_stream(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t bytes = size * nmemb;
    try {
        static_cast<std::stringstream*>(userdata)->write(ptr, static_cast<std::streamsize>(bytes));
    } catch (...) {
        return 0;
    }
    return bytes;
}

// Runs the transfer like curl_easy_perform, but looks at the stop flag every
// constants::stop_flag_poll_period while it waits: once the flag is set and the
// request has had constants::request_grace_after_stop (time enough for a last
// delivery to a server that answers), the transfer is abandoned.
CURLcode perform_until_stopped(CURL* handle, const std::atomic<bool>& should_stop) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    const auto cleanup = utils::make_scope_guard([&] {
        curl_multi_remove_handle(multi, handle);
        curl_multi_cleanup(multi);
    });
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    const auto started = std::chrono::steady_clock::now();
    const int poll_ms = static_cast<int>(constants::stop_flag_poll_period.count());
    for (int running = 1;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
        if (running == 0) {
            break;
        }
        metrics::liveness::note_progress();
        if (should_stop.load() &&
            std::chrono::steady_clock::now() - started >= constants::request_grace_after_stop) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
            return message->data.result;
        }
    }
    return CURLE_FAILED_INIT;
}

// The text as JSON when it parses, otherwise the raw text as a JSON string.
Json::Value json_or_text(const std::string& text) {
    auto parsed = utils::json_try_parse(text);
    if (parsed.ok) {
        return parsed.result;
    }
    return Json::Value(text);
}

// What the debug mirror shows in place of a secret.
const char* const masked = "********";

// A request body for the debug mirror: the login's password masked.
Json::Value masked_body(const std::string& text) {
    auto body = json_or_text(text);
    if (body.isObject() && body.isMember("password")) {
        body["password"] = masked;
    }
    return body;
}

// A cookie line of libcurl's list (Netscape format, fields separated by tabs,
// the value last) for the debug mirror: the value masked, a session being as
// good as the password.
std::string masked_cookie(const std::string& line) {
    const auto tab = line.rfind('\t');
    return tab == std::string::npos ? masked : line.substr(0, tab + 1) + masked;
}

struct address_parts {
    std::string scheme;
    std::string host;
    long port = 0;
    // The address as a URL, with `host_instead` as its host when not empty.
    std::string url;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return "";
    }
    std::string result = text;
    curl_free(text);
    return result;
}

// The scheme, host and port libcurl reaches for `address` (`protocol` when the
// address names no scheme, `port` when not 0); nothing when it does not parse.
std::optional<address_parts> parse_address(const std::string& address, const std::string& protocol,
                                           std::uint32_t port, const std::string& host_instead) {
    CURLU* url = curl_url();
    if (url == nullptr) {
        return std::nullopt;
    }
    const auto cleanup = utils::make_scope_guard([url] { curl_url_cleanup(url); });
    const bool has_scheme = address.find("://") != std::string::npos;
    const std::string full = has_scheme ? address : protocol + "://" + address;
    if (curl_url_set(url, CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    address_parts parts;
    parts.scheme = url_part(url, CURLUPART_SCHEME);
    parts.host = url_part(url, CURLUPART_HOST);
    parts.port = port != 0 ? static_cast<long>(port) : std::atol(url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    if (!host_instead.empty()) {
        curl_url_set(url, CURLUPART_HOST, host_instead.c_str(), 0);
    }
    parts.url = url_part(url, CURLUPART_URL);
    // libcurl writes an empty path as "/": the request's path follows it.
    if (!parts.url.empty() && parts.url.back() == '/' && (full.empty() || full.back() != '/')) {
        parts.url.pop_back();
    }
    return parts;
}

long curl_tls_version(const std::string& name) {
    if (name == "TLS10") {
        return CURL_SSLVERSION_TLSv1_0;
    }
    if (name == "TLS11") {
        return CURL_SSLVERSION_TLSv1_1;
    }
    if (name == "TLS12") {
        return CURL_SSLVERSION_TLSv1_2;
    }
    if (name == "TLS13") {
        return CURL_SSLVERSION_TLSv1_3;
    }
    return CURL_SSLVERSION_DEFAULT;
}

// A redirect out of `scheme` ends the transfer as an unsupported protocol, with
// the refused location as the effective URL: the reason, when that is what
// happened, for the log and the error.
std::string refused_redirect(CURL* handle, const std::string& url, const std::string& scheme) {
    long code = 0;
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &location);
    if (code / 100 != 3 || location == nullptr || std::string(location).rfind(scheme + "://", 0) == 0) {
        return "";
    }
    return "Redirect from " + url + " to " + location + " refused: only " + scheme + " redirects are followed";
}

} // namespace

void server::zmq_socket_deleter::operator()(zmq::socket_t* socket) const { delete socket; }

void server::share_deleter::operator()(void* handle) const {
    curl_share_cleanup(static_cast<CURLSH*>(handle));
}

server::server(std::string protocol, std::string address, std::string login,
               std::string password, std::uint32_t port, utils::logger& logger,
               zmq_socket_ptr zmq_debug_socket, bool dry_run, timeout request_timeout, tls_options tls)
    : m_protocol(std::move(protocol)),
      m_address(std::move(address)),
      m_scheme(m_protocol),
      m_request_base(m_address),
      m_tls(std::move(tls)),
      m_login(std::move(login)),
      m_password(std::move(password)),
      m_port(port),
      m_logger(logger),
      m_shared_data(curl_share_init()),
      m_zmq_debug_socket(std::move(zmq_debug_socket)),
      m_dry_run(dry_run),
      m_timeout(request_timeout) {
    CURLSH* share_handle = static_cast<CURLSH*>(m_shared_data.get());
    ORV_CHECK(share_handle != NULL);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);

    if (const auto parts = parse_address(m_address, m_protocol, m_port, m_tls.server_name)) {
        m_scheme = parts->scheme;
        if (!m_tls.server_name.empty()) {
            // The URL names the server name, so that libcurl asks for it (SNI) and
            // checks the certificate against it, and the connection goes to the
            // configured host and port all the same.
            m_request_base = parts->url;
            const std::string port = std::to_string(parts->port);
            m_connect_to = m_tls.server_name + ":" + port + ":" + parts->host + ":" + port;
        }
    }
}

void server::set_link_options(void* handle) const {
    CURL* curl_handle = static_cast<CURL*>(handle);
    curl_easy_setopt(curl_handle, CURLOPT_REDIR_PROTOCOLS_STR, m_scheme.c_str());
    if (!m_tls.ca.empty()) {
        curl_easy_setopt(curl_handle, CURLOPT_CAINFO, m_tls.ca.c_str());
    }
    if (!m_tls.cert.empty()) {
        curl_easy_setopt(curl_handle, CURLOPT_SSLCERT, m_tls.cert.c_str());
    }
    if (!m_tls.key.empty()) {
        curl_easy_setopt(curl_handle, CURLOPT_SSLKEY, m_tls.key.c_str());
    }
    if (!m_tls.min_version.empty()) {
        curl_easy_setopt(curl_handle, CURLOPT_SSLVERSION, curl_tls_version(m_tls.min_version));
    }
    if (m_tls.insecure_skip_verify) {
        curl_easy_setopt(curl_handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl_handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

server::~server() = default;

void server::perform_request(const std::string& path, std::stringstream& answer,
                             const std::string& data, const std::string& method) {
    CURL* curl_handle = curl_easy_init();
    ORV_CHECK(curl_handle != NULL);
    auto handle_guard = utils::make_scope_guard([curl_handle] { curl_easy_cleanup(curl_handle); });

    curl_slist* headers = nullptr;
    auto headers_guard = utils::make_scope_guard([&headers] { curl_slist_free_all(headers); });

    if (!data.empty()) {
        curl_slist* appended = curl_slist_append(headers, "content-type: application/json");
        ORV_CHECK(appended != NULL);
        headers = appended;
        curl_easy_setopt(curl_handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
        curl_easy_setopt(curl_handle, CURLOPT_POSTFIELDS, data.c_str());
    }

    // `url` names the configured address in every message; `request_url` is
    // what libcurl asks for.
    const std::string url = m_address + path;
    const std::string request_url = m_request_base + path;
    curl_slist* connect_to = nullptr;
    auto connect_to_guard = utils::make_scope_guard([&connect_to] { curl_slist_free_all(connect_to); });
    if (!m_connect_to.empty()) {
        connect_to = curl_slist_append(nullptr, m_connect_to.c_str());
        ORV_CHECK(connect_to != NULL);
        curl_easy_setopt(curl_handle, CURLOPT_CONNECT_TO, connect_to);
    }
    set_link_options(curl_handle);

    curl_easy_setopt(curl_handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_handle, CURLOPT_WRITEFUNCTION, &write_to_stream);
    curl_easy_setopt(curl_handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl_handle, CURLOPT_TIMEOUT, static_cast<long>(m_timeout.value));
    curl_easy_setopt(curl_handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl_handle, CURLOPT_FOLLOWLOCATION, 1L);
    // The custom method survives a redirect; without this libcurl would drop the
    // body and send a bodyless POST/PUT to the new location, which a server may
    // accept with 2xx although the data never reached it.
    curl_easy_setopt(curl_handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(curl_handle, CURLOPT_SHARE, m_shared_data.get());
    curl_easy_setopt(curl_handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_handle, CURLOPT_URL, request_url.c_str());
    curl_easy_setopt(curl_handle, CURLOPT_DEFAULT_PROTOCOL, m_protocol.c_str());

    std::string user_password;
    if (!m_login.empty() && !m_password.empty()) {
        user_password = m_login + ":" + m_password;
        curl_easy_setopt(curl_handle, CURLOPT_USERPWD, user_password.c_str());
    }
    if (m_port != 0) {
        curl_easy_setopt(curl_handle, CURLOPT_PORT, static_cast<long>(m_port));
    }

    if (!m_dry_run) {
        const CURLcode result = m_should_stop != nullptr ? perform_until_stopped(curl_handle, *m_should_stop)
                                                         : curl_easy_perform(curl_handle);
        if (result == CURLE_UNSUPPORTED_PROTOCOL) {
            const std::string refused = refused_redirect(curl_handle, url, m_scheme);
            if (!refused.empty()) {
                utils::write_syslog(LOG_WARNING, refused);
                ORV_THROW_MSG(refused);
            }
        }
        if (result != CURLE_OK) {
            ORV_THROW_MSG(std::string("curl_easy_perform failed:") + curl_easy_strerror(result) +
                          " URL=" + url);
        }
    }

    long http_code = 200;
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl_handle, CURLINFO_COOKIELIST, &cookies);
    auto cookies_guard = utils::make_scope_guard([&cookies] { curl_slist_free_all(cookies); });
    if (!m_dry_run) {
        curl_easy_getinfo(curl_handle, CURLINFO_RESPONSE_CODE, &http_code);
    }

    const std::string answer_text = answer.str();
    log_request(url, data, answer_text, http_code, cookies);

    if (http_code < 200 || http_code > 299) {
        ORV_THROW(http_request_unsuccessful_exception(static_cast<int>(http_code), url, method,
                                                      answer_text));
    }
}

void server::curl_get_request(const std::string& path, std::stringstream& answer) {
    perform_request(path, answer, "", "GET");
}

void server::curl_post_request(const std::string& path, std::stringstream& answer,
                               const std::string& data) {
    perform_request(path, answer, data, "POST");
}

void server::curl_put_request(const std::string& path, std::stringstream& answer,
                              const std::string& data) {
    perform_request(path, answer, data, "PUT");
}

void server::curl_del_request(const std::string& path, std::stringstream& answer) {
    perform_request(path, answer, "", "DELETE");
}

void server::parse_answer(const std::string& name, std::stringstream& answer,
                          Json::Value& output) {
    auto parsed = utils::json_try_parse(answer.str());
    if (!parsed.ok) {
        throw_parse_failure(name, parsed.error);
    }
    output = std::move(parsed.result);
}

void server::throw_parse_failure(const std::string& name, const std::string& error) {
    ORV_THROW_MSG("In " + name + ", parse failed with error: " + error);
}

Json::Value server::mirrored_answer(const std::string& answer) { return json_or_text(answer); }

Json::Value server::mirrored_body(const std::string& body) { return masked_body(body); }

void server::log_request(const std::string& url, const std::string& data,
                         const std::string& answer, long http_code, const curl_slist* cookies) {
    if (!m_zmq_debug_socket) {
        return;
    }

    // Built member by member: the mirror's members keep this order, which a
    // Json::Value object (sorted by name) would not.
    Json::Value cookie_lines(Json::arrayValue);
    for (const curl_slist* item = cookies; item != nullptr; item = item->next) {
        cookie_lines.append(masked_cookie(item->data));
    }
    const std::pair<const char*, Json::Value> members[] = {
        {"url", Json::Value(url)},
        {"http_code", Json::Value(static_cast<Json::Int64>(http_code))},
        {"answer", mirrored_answer(answer)},
        {"data", mirrored_body(data)},
        {"cookies", cookie_lines},
        {"client_id", Json::Value(static_cast<Json::UInt64>(reinterpret_cast<std::uintptr_t>(this)))},
        {"base_address", Json::Value(m_address)},
        {"timestamp", Json::Value(utils::timestamp::current_time().to_json_string())},
    };
    std::string text = "{";
    for (const auto& member : members) {
        if (text.size() > 1) {
            text += ',';
        }
        text += utils::json_to_string(Json::Value(member.first));
        text += ':';
        text += utils::json_to_string(member.second);
    }
    text += '}';

    // The terminating NUL goes with the text; EAGAIN (no room) drops the message.
    m_zmq_debug_socket->send(zmq::const_buffer(text.c_str(), text.size() + 1),
                             zmq::send_flags::none);
}

} // namespace orv
