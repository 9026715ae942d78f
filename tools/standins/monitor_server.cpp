/*
 * Stands in for the monitoring server over HTTP or HTTPS: one handler takes every request, answers
 * it from scripted rules or by checking it, and records it. Login opens a session whose id comes
 * back in a cookie, and every other resource needs that cookie. All resources are POSTs with a
 * JSON object body except the ping, which is a GET with an uptime query value. Handlers run on the
 * HTTP library's threads, so records, sessions, script and settings sit under one mutex, and a
 * condition variable wakes callers waiting for records. Each record also goes to an optional
 * observer as a readable line and to an optional log file as a JSON line.
 */
#include "standins/monitor_server.h"

#include "standins/http_support.h"

#include "utils/exceptions.h"
#include "utils/json.h"
#include "utils/uuid.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

namespace orv::standins {

namespace {

enum class body_kind { login, events, notify, snapshot, ping };

// Matches the exact path, without any query. The six notification paths share one kind, and any
// other path gives no value, which answer turns into 404.
std::optional<body_kind> kind_of(const std::string& path) {
    if (path == monitor_server::login_path)
        return body_kind::login;
    if (path == monitor_server::events_path)
        return body_kind::events;
    if (path == monitor_server::snapshot_path)
        return body_kind::snapshot;
    if (path == monitor_server::ping_path)
        return body_kind::ping;
    for (const char* notify : {monitor_server::companies_notify_path, monitor_server::projects_notify_path,
                               monitor_server::locations_notify_path, monitor_server::sublocations_notify_path,
                               monitor_server::users_notify_path, monitor_server::anchors_notify_path})
        if (path == notify)
            return body_kind::notify;
    return std::nullopt;
}

// What an accepted request carried, one readable line each, for the program's
// output: the company of a snapshot, the kind of a notification, every event.
std::string carried(const http_record& record) {
    // Only accepted requests with a JSON object body report anything. Each line starts with a
    // newline so the result can be appended to the request's own description, and a missing or
    // non-string field shows as "-".
    if (record.status < 200 || record.status > 299 || !record.json.isObject())
        return {};
    // The query is cut from the target so kind_of sees the bare path.
    const auto path = record.target.substr(0, record.target.find('?'));
    const auto kind = kind_of(path);
    const Json::Value& body = record.json;
    const auto text = [](const Json::Value& value) { return value.isString() ? value.asString() : std::string("-"); };
    std::string lines;
    if (kind == body_kind::snapshot) {
        const Json::Value& company = body["company"];
        lines += "\n  -> snapshot of company " + text(company["uid"]) + " \"" + text(company["name"]) + "\", " +
                 std::to_string(company["projects"].size()) + " project(s), server_uid " +
                 text(company["server_uid"]);
    } else if (kind == body_kind::notify) {
        lines += "\n  -> notification " + text(body["object"]) + " " + text(body["action"]) + " " +
                 text(body["plist"]["uid"]) + ", server_uid " + text(body["server_uid"]);
    } else if (kind == body_kind::events) {
        for (const auto& event : body["events"])
            lines += "\n  -> event " + text(event["type"]) + " " + text(event["state"]) + " " +
                     text(event["level"]) + " on " + text(event["subject"]) + " " + text(event["subject_uid"]);
    }
    return lines;
}

// A prefix compare, so parameters after the type, as in "application/json; charset=utf-8", still
// pass.
bool is_json_content_type(const std::string& content_type) {
    return content_type.compare(0, 16, "application/json") == 0;
}

// An optional leading minus followed by at least one digit: "42" and "-7" pass, while "", "-" and
// "4.2" do not.
bool is_integer(const std::string& text) {
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The value of the session cookie in a Cookie header, empty when absent.
std::string session_of(const std::string& cookie_header) {
    const std::string name = std::string(monitor_server::session_cookie) + "=";
    std::size_t pos = 0;
    // Walks the header one ;-separated pair at a time, skipping spaces and semicolons, and matches
    // the name only at the start of a pair. So "x=1; <name>=abc; y=2" yields "abc", and a cookie
    // whose name merely ends with the session name is not taken.
    while (pos < cookie_header.size()) {
        while (pos < cookie_header.size() && (cookie_header[pos] == ' ' || cookie_header[pos] == ';'))
            ++pos;
        std::size_t end = cookie_header.find(';', pos);
        if (end == std::string::npos)
            end = cookie_header.size();
        if (cookie_header.compare(pos, name.size(), name) == 0)
            return cookie_header.substr(pos + name.size(), end - pos - name.size());
        pos = end;
    }
    return "";
}

} // namespace

// Shared by all handler threads. Everything from mutex down is accessed under the mutex, and
// changed is notified after each record is added.
struct monitor_server::impl {
    std::string host;
    std::unique_ptr<httplib::Server> server;
    bool https = false;
    std::unique_ptr<detail::http_thread> thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // When unset, login accepts any e-mail and password.
    std::optional<std::pair<std::string, std::string>> credentials;
    // Open session ids; several logins keep several valid sessions until end_session clears them
    // all.
    std::set<std::string> sessions;
    // Counts successful logins only.
    std::size_t logins = 0;
    std::vector<http_record> records;
    std::vector<scripted_answer> script;
    std::chrono::milliseconds delay{0};
    std::function<void(const std::string&)> observer;
    std::ofstream log;

    void handle(const httplib::Request& request, httplib::Response& response);
    // Judges a request that no script rule took; may open a session.
    void answer(const httplib::Request& request, const http_record& record, httplib::Response& response);
};

void monitor_server::impl::handle(const httplib::Request& request, httplib::Response& response) {
    http_record record = detail::make_record(request);

    std::optional<scripted_answer> scripted;
    std::chrono::milliseconds general_delay;
    {
        std::lock_guard<std::mutex> lock(mutex);
        general_delay = delay;
        // The first rule with uses left whose path equals the request path, or that has an empty
        // path, wins. A rule at 0 uses stays in the list but is skipped, and a negative count
        // never runs down. The rule is copied so its delay and status can be read after the lock
        // is released.
        for (auto& rule : script) {
            if (rule.times != 0 && (rule.path.empty() || rule.path == request.path)) {
                if (rule.times > 0)
                    --rule.times;
                scripted = rule;
                break;
            }
        }
    }

    // The general delay comes first, then the rule's own. sleep_for returning false turns the
    // answer into 503 and skips everything else.
    bool stopped = general_delay.count() > 0 && !thread->sleep_for(general_delay);
    if (!stopped && scripted && scripted->delay.count() > 0)
        stopped = !thread->sleep_for(scripted->delay);

    const bool drop = !stopped && scripted && scripted->drop_connection;
    if (stopped) {
        response.status = 503;
    } else if (drop) {
        // Status 0 marks a dropped connection in the record.
        response.status = 0;
    } else if (scripted) {
        // A scripted status always gets the body "{}" and bypasses answer, so it needs no session
        // and no valid body.
        response.status = scripted->status;
        response.set_content("{}", "application/json");
    } else {
        answer(request, record, response);
    }
    record.status = response.status;

    // Recorded before the client can see the answer (or the dropped connection), so
    // that whoever waits for the answer finds the record.
    std::function<void(const std::string&)> notify;
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
        if (log.is_open())
            log << record.to_json_line() << '\n' << std::flush;
        notify = observer;
    }
    // Waiters are woken after the lock is released, and the observer is also called outside it, so
    // it may call back into the server.
    changed.notify_all();
    if (notify)
        notify("monitor server: " + detail::describe(record) + carried(record));
    // The connection is dropped only after the record is visible, so a waiter may briefly see
    // status 0 before the correction below.
    if (drop && !detail::drop_connection(request)) {
        // The socket was not found: the client still sees a failure.
        std::lock_guard<std::mutex> lock(mutex);
        // Searches from the end because other handlers may have added records in the meantime,
        // matching on time, target and status 0. After clear_records there is no match and nothing
        // changes.
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->time_ms == record.time_ms && it->target == record.target && it->status == 0) {
                it->status = 500;
                break;
            }
    }
    if (response.status == 0)
        response.status = 500; // with the connection gone, httplib's write fails
}

void monitor_server::impl::answer(const httplib::Request& request, const http_record& record,
                                  httplib::Response& response) {
    auto reply = [&](int status, const std::string& message) {
        response.status = status;
        Json::Value body{Json::objectValue};
        // A 2xx answer carries {"status": message}, any other {"error": message}.
        body[status / 100 == 2 ? "status" : "error"] = message;
        response.set_content(utils::json_to_string(body), "application/json");
    };

    // Checks run in this order: unknown path gives 404, wrong method 405, missing session 401. For
    // POSTs, a non-JSON content type then gives 415 and a body that is not an object 400, and the
    // fields of each kind are checked last. A ping sent as POST therefore gets 405 even without a
    // session.
    const auto kind = kind_of(request.path);
    if (!kind)
        return reply(404, "no such resource: " + request.path);
    // Only the ping is a GET; login, events, notifications and snapshot are POSTs.
    const bool is_get = *kind == body_kind::ping;
    if (request.method != (is_get ? "GET" : "POST"))
        return reply(405, "method not allowed: " + request.method);

    if (*kind != body_kind::login) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!sessions.count(session_of(record.cookie)))
            return reply(401, "not logged in");
    }

    if (!is_get) {
        if (!is_json_content_type(record.content_type))
            return reply(415, "content-type must be application/json");
        if (!record.json.isObject())
            return reply(400, "body is not a JSON object");
    }
    const Json::Value& body = record.json;
    switch (*kind) {
    case body_kind::login: {
        if (!body["email"].isString() || !body["password"].isString() || !body["server_uid"].isString())
            return reply(400, "login needs \"email\", \"password\" and \"server_uid\" strings");
        // The id is made before the lock is taken and is simply discarded when the credentials do
        // not match.
        const std::string id = utils::uuid::generate().to_short_string();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (credentials && (credentials->first != body["email"].asString() ||
                                credentials->second != body["password"].asString()))
                return reply(401, "wrong e-mail or password");
            sessions.insert(id);
            ++logins;
        }
        // The cookie goes out with the 200 reply; session_of reads it back from the Cookie header
        // of later requests.
        response.set_header("Set-Cookie", std::string(session_cookie) + "=" + id + "; Path=/; HttpOnly");
        return reply(200, "logged in");
    }
    case body_kind::events:
        if (!body["events"].isArray())
            return reply(400, "\"events\" is not an array");
        break;
    case body_kind::notify:
        if (!body["server_uid"].isString())
            return reply(400, "\"server_uid\" is not a string");
        break;
    case body_kind::snapshot:
        if (!body["company"].isObject() || !body["company"]["server_uid"].isString())
            return reply(400, "\"company\".\"server_uid\" is not a string");
        break;
    case body_kind::ping:
        // Needs exactly one uptime value, so both "?uptime=5&uptime=6" and a request with no
        // uptime are rejected.
        if (request.get_param_value_count("uptime") != 1 || !is_integer(request.get_param_value("uptime")))
            return reply(400, "\"uptime\" is not an integer");
        break;
    }
    reply(200, "accepted");
}

monitor_server::monitor_server(const std::string& host, int port, const std::string& log_path,
                               const tls_files& tls)
    : m_impl(new impl) {
    m_impl->host = host;
    // The server is created and routed before the thread starts, so no request reaches handle
    // before impl is fully set up.
    m_impl->server = detail::make_server(tls);
    m_impl->https = tls.enabled();
    if (!log_path.empty()) {
        // Appends to an existing log rather than truncating it.
        m_impl->log.open(log_path, std::ios::app);
        if (!m_impl->log)
            ORV_THROW_MSG("cannot open request log " + log_path);
    }
    detail::route_all_requests(*m_impl->server,
                               [this](const httplib::Request& request, httplib::Response& response) {
                                   m_impl->handle(request, response);
                               });
    m_impl->thread = std::make_unique<detail::http_thread>(*m_impl->server, host, port);
}

monitor_server::~monitor_server() { m_impl->thread->stop(); }

int monitor_server::port() const { return m_impl->thread->port(); }
const std::string& monitor_server::host() const { return m_impl->host; }
// The scheme follows tls.enabled() as it was at construction.
std::string monitor_server::address() const { return (m_impl->https ? "https://" : "http://") + host() + ":" + std::to_string(port()); }

void monitor_server::set_credentials(const std::string& email, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->credentials = std::make_pair(email, password);
}

std::vector<http_record> monitor_server::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->records;
}

std::vector<http_record> monitor_server::accepted() const { return accepted(""); }

// Any 2xx status counts as accepted, scripted answers included.
std::vector<http_record> monitor_server::accepted(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<http_record> result;
    for (const auto& record : m_impl->records)
        if (record.status / 100 == 2 && (path.empty() || record.path == path))
            result.push_back(record);
    return result;
}

// Flattens the "events" arrays of all accepted events requests, keeping arrival order.
std::vector<Json::Value> monitor_server::accepted_events() const {
    std::vector<Json::Value> events;
    for (const auto& record : accepted(events_path))
        for (const auto& event : record.json["events"])
            events.push_back(event);
    return events;
}

bool monitor_server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->records.size() >= n; });
}

// Recounts matching records on every wake, so records removed by clear_records are no longer
// counted.
bool monitor_server::wait_for_accepted(std::size_t n, std::chrono::milliseconds timeout,
                                       const std::string& path) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] {
        std::size_t count = 0;
        for (const auto& record : m_impl->records)
            if (record.status / 100 == 2 && (path.empty() || record.path == path))
                ++count;
        return count >= n;
    });
}

void monitor_server::clear_records() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->records.clear();
}

// Rules are tried in the order they were added, so a rule added after a never-ending rule for the
// same path, or after one with an empty path, is never used.
void monitor_server::script(scripted_answer answer) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->script.push_back(std::move(answer));
}

void monitor_server::clear_script() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->script.clear();
}

// A times below 0 makes every matching request fail until clear_script.
void monitor_server::fail_next(int status, int times, const std::string& path) {
    scripted_answer answer;
    answer.path = path;
    answer.status = status;
    answer.times = times;
    script(answer);
}

// The matching requests get a closed connection instead of an answer; times below 0 keeps dropping
// them until clear_script.
void monitor_server::drop_next(int times, const std::string& path) {
    scripted_answer answer;
    answer.path = path;
    answer.drop_connection = true;
    answer.times = times;
    script(answer);
}

void monitor_server::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->delay = delay;
}

// Every existing cookie stops working, so the next request other than a login gets 401; logins is
// not reset.
void monitor_server::end_session() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sessions.clear();
}

std::size_t monitor_server::logins() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->logins;
}

void monitor_server::set_observer(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->observer = std::move(observer);
}

} // namespace orv::standins
