/*
 * Sends HTTP requests to one base address through libcurl. Each call of perform_request() builds a
 * fresh easy handle and attaches the share handle made in the constructor, so cookies, DNS
 * results, TLS sessions and connections carry over between requests. It collects the body into the
 * caller's stream and throws when the transfer fails or the status is outside 2xx. Every exchange,
 * failed statuses included, is first mirrored as one JSON text to the debug ZeroMQ socket when one
 * was given. In dry-run mode nothing is sent and the status stays 200.
 */
#include "server.h"

#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/scope_guard.h"
#include "utils/timestamp.h"

#include <curl/curl.h>
#include <json/json.h>
#include <zmq.hpp>

#include <cstdint>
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
        // A count other than bytes makes libcurl stop with a write error, so a failed append
        // surfaces as a curl_easy_perform failure.
        return 0;
    }
    return bytes;
}

// libcurl progress callback, called at least about once a second even while
// nothing arrives: a non-zero result abandons the transfer.
int abandon_when_stopped(void* should_stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(should_stop)->load() ? 1 : 0;
}

// The text as JSON when it parses, otherwise the raw text as a JSON string.
Json::Value json_or_text(const std::string& text) {
    auto parsed = utils::json_try_parse(text);
    if (parsed.ok) {
        return parsed.result;
    }
    return Json::Value(text);
}

} // namespace

void server::zmq_socket_deleter::operator()(zmq::socket_t* socket) const { delete socket; }

void server::share_deleter::operator()(void* handle) const {
    curl_share_cleanup(static_cast<CURLSH*>(handle));
}

server::server(std::string protocol, std::string address, std::string login,
               std::string password, std::uint32_t port, utils::logger& logger,
               zmq_socket_ptr zmq_debug_socket, bool dry_run, timeout request_timeout)
    : m_protocol(std::move(protocol)),
      m_address(std::move(address)),
      m_login(std::move(login)),
      m_password(std::move(password)),
      m_port(port),
      m_logger(logger),
      m_shared_data(curl_share_init()),
      m_zmq_debug_socket(std::move(zmq_debug_socket)),
      m_dry_run(dry_run),
      m_timeout(request_timeout) {
    CURLSH* share_handle = static_cast<CURLSH*>(m_shared_data.get());
    // Without a share handle the requests could not keep cookies between them; construction stops
    // here instead.
    ORV_CHECK(share_handle != NULL);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

server::~server() = default;

void server::perform_request(const std::string& path, std::stringstream& answer,
                             const std::string& data, const std::string& method) {
    CURL* curl_handle = curl_easy_init();
    ORV_CHECK(curl_handle != NULL);
    // The guards free the handle and the header list on every exit, including the throws below.
    auto handle_guard = utils::make_scope_guard([curl_handle] { curl_easy_cleanup(curl_handle); });

    curl_slist* headers = nullptr;
    auto headers_guard = utils::make_scope_guard([&headers] { curl_slist_free_all(headers); });

    if (!data.empty()) {
        curl_slist* appended = curl_slist_append(headers, "content-type: application/json");
        ORV_CHECK(appended != NULL);
        headers = appended;
        // The length is given explicitly, so libcurl does not measure the body with strlen; data
        // must stay alive until the transfer ends, which it does as a parameter of this call.
        curl_easy_setopt(curl_handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
        curl_easy_setopt(curl_handle, CURLOPT_POSTFIELDS, data.c_str());
    }

    const std::string url = m_address + path;

    curl_easy_setopt(curl_handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_handle, CURLOPT_WRITEFUNCTION, &write_to_stream);
    curl_easy_setopt(curl_handle, CURLOPT_WRITEDATA, &answer);
    // m_timeout.value bounds the whole transfer in seconds, while connecting alone is given 10
    // seconds.
    curl_easy_setopt(curl_handle, CURLOPT_TIMEOUT, static_cast<long>(m_timeout.value));
    curl_easy_setopt(curl_handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl_handle, CURLOPT_FOLLOWLOCATION, 1L);
    // The custom method survives a redirect; without this libcurl would drop the
    // body and send a bodyless POST/PUT to the new location, which a server may
    // accept with 2xx although the data never reached it.
    curl_easy_setopt(curl_handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(curl_handle, CURLOPT_SHARE, m_shared_data.get());
    // An empty file name turns the cookie engine on without reading any file, so cookies set by
    // answers go into the shared store and are sent back on later requests.
    curl_easy_setopt(curl_handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_handle, CURLOPT_URL, url.c_str());
    // Applies only when the address has no scheme of its own.
    curl_easy_setopt(curl_handle, CURLOPT_DEFAULT_PROTOCOL, m_protocol.c_str());
    // Without a stop flag the transfer can only end by completing, failing or timing out.
    if (m_should_stop != nullptr) {
        curl_easy_setopt(curl_handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_handle, CURLOPT_XFERINFOFUNCTION, &abandon_when_stopped);
        curl_easy_setopt(curl_handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(m_should_stop));
    }

    std::string user_password;
    // Credentials go out only when both login and password are non-empty.
    if (!m_login.empty() && !m_password.empty()) {
        user_password = m_login + ":" + m_password;
        curl_easy_setopt(curl_handle, CURLOPT_USERPWD, user_password.c_str());
    }
    // Port 0 leaves the port to the URL or the scheme's default.
    if (m_port != 0) {
        curl_easy_setopt(curl_handle, CURLOPT_PORT, static_cast<long>(m_port));
    }

    // In a dry run no transfer happens, so http_code keeps its starting 200 and the request counts
    // as successful.
    if (!m_dry_run) {
        const CURLcode result = curl_easy_perform(curl_handle);
        if (result != CURLE_OK) {
            ORV_THROW_MSG(std::string("curl_easy_perform failed:") + curl_easy_strerror(result) +
                          " URL=" + url);
        }
    }

    long http_code = 200;
    curl_slist* cookies = nullptr;
    // The list returned is the caller's to free, hence the guard; it is read in dry runs too and
    // holds the cookies of earlier requests.
    curl_easy_getinfo(curl_handle, CURLINFO_COOKIELIST, &cookies);
    auto cookies_guard = utils::make_scope_guard([&cookies] { curl_slist_free_all(cookies); });
    if (!m_dry_run) {
        curl_easy_getinfo(curl_handle, CURLINFO_RESPONSE_CODE, &http_code);
    }

    const std::string answer_text = answer.str();
    // Logged before the status check so failed exchanges are mirrored as well.
    log_request(url, data, answer_text, http_code, cookies);

    // With redirects followed, this is the final answer's status: 204 passes, 404 or 500 throws
    // with the answer text.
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
    // name only labels the error message; the stream is read whole.
    auto parsed = utils::json_try_parse(answer.str());
    if (!parsed.ok) {
        ORV_THROW_MSG("In " + name + ", parse failed with error: " + parsed.error);
    }
    output = std::move(parsed.result);
}

void server::log_request(const std::string& url, const std::string& data,
                         const std::string& answer, long http_code, const curl_slist* cookies) {
    // Without a debug socket nothing is built.
    if (!m_zmq_debug_socket) {
        return;
    }

    // Built member by member: the mirror's members keep this order, which a
    // Json::Value object (sorted by name) would not.
    Json::Value cookie_lines(Json::arrayValue);
    for (const curl_slist* item = cookies; item != nullptr; item = item->next) {
        cookie_lines.append(item->data);
    }
    // client_id is this object's address, telling apart server objects that share one debug
    // socket.
    const std::pair<const char*, Json::Value> members[] = {
        {"url", Json::Value(url)},
        {"http_code", Json::Value(static_cast<Json::Int64>(http_code))},
        {"answer", json_or_text(answer)},
        {"data", json_or_text(data)},
        {"cookies", cookie_lines},
        {"client_id", Json::Value(static_cast<Json::UInt64>(reinterpret_cast<std::uintptr_t>(this)))},
        {"base_address", Json::Value(m_address)},
        {"timestamp", Json::Value(utils::timestamp::current_time().to_json_string())},
    };
    std::string text = "{";
    for (const auto& member : members) {
        // After the opening brace the text has length 1, so a comma precedes every member but the
        // first.
        if (text.size() > 1) {
            text += ',';
        }
        // The name goes through the JSON writer so it is quoted and escaped as JSON requires.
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
