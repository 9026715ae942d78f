/*
 * Serves /metrics and /health over HTTP from a single poll-driven thread, with cpp-httplib used
 * only to parse, route and write each request held in memory. endpoint parses "host:port", builds
 * a state that binds the socket and takes it over, then runs state::serve on its own thread. serve
 * accepts, reads each request's head into a connection and then hands it to a thread pool. The
 * pool's workers put finished answers in m_answers and write to an eventfd, and serve then takes
 * the answers and writes them out. Every connection closes at its deadline or after its one
 * answer, and stop() uses the same eventfd to end the loop.
 */
#include "metrics/endpoint.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orv::metrics {

namespace {

using clock = std::chrono::steady_clock;

// The content type Prometheus scrapers expect for the text exposition format.
constexpr const char* exposition_type = "text/plain; version=0.0.4; charset=utf-8";
// Room for the connections that arrive together while the reading thread is busy.
constexpr int listen_backlog = 128;
// Connections taken from the listening socket at one wake, so that those
// already open keep being served under a flood of new ones.
constexpr int accepts_per_wake = 64;
// While the process has no descriptor left, new connections wait this long in
// the backlog instead of waking the thread over and over.
constexpr std::chrono::milliseconds accept_pause{100};

// Sent to a new connection when every slot is taken by a request being answered; Content-Length 5
// is the length of "busy\n".
constexpr std::string_view busy_answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                         "Content-Length: 5\r\nConnection: close\r\n\r\nbusy\n";
// Sent when the head of a request exceeds max_request_size. It has no body, and the connection
// closes after it.
constexpr std::string_view too_large_answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                              "Content-Length: 0\r\nConnection: close\r\n\r\n";

} // namespace

// Named, not anonymous: endpoint::state holds one.
namespace endpoint_parts {

// cpp-httplib's server for what it does well: parsing a request, routing it
// and writing the answer, here into memory. Its accepting and reading of
// sockets, which give a thread to each connection until it ends, is not used.
class request_server : public httplib::Server {
public:
    // svr_sock_ is the library's listening descriptor, which it fills in while binding.
    socket_t listening_socket() const { return svr_sock_; }
    // Takes the descriptor and leaves INVALID_SOCKET in the server, so this code alone owns the
    // socket and closes it.
    socket_t release_listening_socket() { return svr_sock_.exchange(INVALID_SOCKET); }

    // The answer to a request read whole beforehand.
    std::string answer(std::string request, const std::string& peer_ip, int peer_port);
};

// A request already read, and the answer cpp-httplib writes.
class buffered_exchange : public httplib::Stream {
public:
    // Holds the request and the peer's address; cpp-httplib reads the request from it and writes
    // its answer into it.
    buffered_exchange(std::string request, std::string peer_ip, int peer_port)
        : m_request(std::move(request)), m_peer_ip(std::move(peer_ip)), m_peer_port(peer_port) {}

    // Turns false once the whole request has been consumed, which tells cpp-httplib that nothing
    // more will arrive.
    bool is_readable() const override { return m_read < m_request.size(); }
    bool is_writable() const override { return true; }
    // Copies at most what remains and returns 0 at the end. With a 40-byte request and size 4096,
    // the first call returns 40 and the next returns 0.
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, m_request.size() - m_read);
        std::memcpy(ptr, m_request.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    // Every write succeeds in full, because the answer only grows in memory.
    ssize_t write(const char* ptr, size_t size) override {
        m_answer.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_peer_ip;
        port = m_peer_port;
    }
    // There is no socket behind the exchange, so the local address is reported as empty with port
    // 0.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string take_answer() { return std::move(m_answer); }

private:
    std::string m_request;
    std::size_t m_read = 0;
    std::string m_answer;
    std::string m_peer_ip;
    int m_peer_port;
};

// Each connection carries exactly one request: serve closes the socket once the answer is written,
// so connection_closed is not needed. The answer comes back with its status line, headers and
// body, ready to be sent as it is.
std::string request_server::answer(std::string request, const std::string& peer_ip, int peer_port) {
    buffered_exchange exchange(std::move(request), peer_ip, peer_port);
    bool connection_closed = false;
    process_request(exchange, true, connection_closed, nullptr);
    return exchange.take_answer();
}

} // namespace endpoint_parts

namespace {

// Where the head of a request ends (after its empty line), or npos.
std::size_t head_end(const std::string& bytes) {
    // Accepts both CRLF and bare LF line endings, and the earlier terminator wins. An npos on one
    // side always loses the comparison. For "GET / HTTP/1.1\r\n\r\n", crlf is 14 and the result is
    // 18, the whole text.
    const auto crlf = bytes.find("\r\n\r\n");
    const auto lf = bytes.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) {
        return std::string::npos;
    }
    return crlf < lf ? crlf + 4 : lf + 2;
}

// shutdown ends the connection for the peer before close releases the descriptor.
void close_socket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

} // namespace

// Everything serve needs, kept behind the endpoint so that the cpp-httplib types stay out of its
// header.
class endpoint::state {
public:
    state(const std::string& host, int port, agent_metrics& metrics, refresh before_scrape, health_check health,
          endpoint_limits limits);
    ~state();

    int port() const { return m_port; }
    // The reading and writing thread, until stop().
    void serve();
    // Ends serve() at once and closes every connection.
    void stop();

private:
    // A connection moves from reading to answering (queued in the pool, not polled) to writing, or
    // from reading straight to writing for the 431 answer. It is closed after writing or at its
    // deadline, whichever comes first.
    struct connection {
        int socket = -1;
        clock::time_point deadline;
        // answering means the request is with the pool; the socket is left out of poll until
        // take_answers hands back the answer.
        enum class phase { reading, answering, writing } phase = phase::reading;
        std::string bytes; // the request while reading, the answer while writing
        std::size_t written = 0;
        std::string peer_ip;
        int peer_port = 0;
    };
    using connections = std::map<std::uint64_t, connection>; // by arrival, oldest first

    void configure(agent_metrics& metrics, refresh before_scrape, health_check health);
    void accept_new(connections& open, clock::time_point now);
    void read_from(connections& open, connections::iterator it);
    bool write_to(connection& c);
    void answer_later(std::uint64_t id, connection& c, std::size_t request_size);
    void take_answers(connections& open);

    const endpoint_limits m_limits;
    endpoint_parts::request_server m_server;
    int m_port = 0;
    // The listening socket, taken over from m_server.
    int m_listening = -1;
    // An eventfd that the workers and stop() write to so that poll returns; one read clears every
    // pending wake.
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    // Ids only grow, so the ordered map keeps connections in arrival order and an id never points
    // to a later connection.
    std::uint64_t m_next_id = 0;
    // Until this time the listening socket is left out of poll, after accept failed for lack of
    // descriptors or memory.
    clock::time_point m_accept_paused_until{};

    std::mutex m_answers_mutex;
    // Answers finished by the workers, keyed by connection id and waiting for serve to collect
    // them.
    std::vector<std::pair<std::uint64_t, std::string>> m_answers;
    std::unique_ptr<httplib::ThreadPool> m_pool;
};

// Configures the routes before binding. With port 0 the system chooses a port, and
// bind_to_any_port returns it; otherwise bind_to_port only reports success. Any failure closes
// what was opened and throws with the errno text.
endpoint::state::state(const std::string& host, int port, agent_metrics& metrics, refresh before_scrape,
                       health_check health, endpoint_limits limits)
    : m_limits(limits) {
    configure(metrics, std::move(before_scrape), std::move(health));
    const bool bound = port == 0 ? (m_port = m_server.bind_to_any_port(host)) > 0
                                 : (m_port = port, m_server.bind_to_port(host, port));
    if (!bound) {
        throw std::runtime_error(std::strerror(errno));
    }
    // From here on the socket belongs to this object: the destructor and the error path below
    // close it.
    m_listening = m_server.release_listening_socket();
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Non-blocking, so that accept_new can drain connections until EAGAIN without stalling the
    // loop.
    const int flags = ::fcntl(m_listening, F_GETFL);
    if (m_wake < 0 || flags < 0 || ::fcntl(m_listening, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::listen(m_listening, listen_backlog) != 0) {
        const std::string reason = std::strerror(errno);
        close_socket(m_listening);
        if (m_wake >= 0) {
            ::close(m_wake);
        }
        throw std::runtime_error(reason);
    }
    // The pool is created last; if it were never created the destructor would skip its shutdown.
    m_pool = std::make_unique<httplib::ThreadPool>(constants::metrics_endpoint::serving_threads);
}

endpoint::state::~state() {
    // The pool shuts down before the descriptors are closed, because a running worker still writes
    // to m_wake.
    if (m_pool) {
        // Requests still waiting for a thread are skipped (m_stopping); only
        // the answers being computed are waited for.
        m_pool->shutdown();
    }
    ::close(m_listening);
    ::close(m_wake);
}

void endpoint::state::configure(agent_metrics& metrics, refresh before_scrape, health_check health) {
    auto& server = m_server;
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
    // would let a second agent share the port instead of being refused.
    server.set_socket_options([](int socket) {
        // setsockopt needs a pointer to the option value, hence the named int.
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // No body is ever read: the request is refused before cpp-httplib would read it.
    server.set_payload_max_length(0);
    // Runs before routing, so these refusals apply to every path, including unknown ones.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        // HEAD passes, so cpp-httplib can answer it from the GET route.
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET");
            response.set_content("only GET\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string length = request.get_header_value("Content-Length");
        // A body announced in either form is refused with 413; a Content-Length of "0" is allowed.
        if (request.has_header("Transfer-Encoding") || (!length.empty() && length != "0")) {
            response.status = 413;
            response.set_content("no request body\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // before_scrape is copied into the lambda and metrics is captured by reference, so the metrics
    // object must outlive the server.
    server.Get("/metrics", [&metrics, before_scrape](const httplib::Request&, httplib::Response& response) {
        // Lets the caller refresh gauges, such as queue sizes, before the snapshot is taken.
        if (before_scrape) {
            before_scrape();
        }
        response.set_content(metrics.exposition(), exposition_type);
    });
    server.Get("/health", [health](const httplib::Request&, httplib::Response& response) {
        // A non-empty text from the health check reports a problem; for example "redis down" gives
        // 503 with "redis down\n", while an empty text gives 200 "ok\n".
        const std::string problem = health ? health() : std::string();
        response.status = problem.empty() ? 200 : 503;
        response.set_content(problem.empty() ? "ok\n" : problem + "\n", "text/plain");
    });
    // An exception from a route becomes a 500 answer carrying its message, instead of leaving the
    // worker thread.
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
}

void endpoint::state::stop() {
    // The flag is set before the wake, so that serve sees it as soon as poll returns.
    m_stopping = true;
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void endpoint::state::serve() {
    // open is local to the serving thread, so the workers never touch connections: they only hand
    // back answers through m_answers.
    connections open;
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polled_ids;
    while (!m_stopping.load()) {
        auto now = clock::now();
        polled.clear();
        polled_ids.clear();
        // The eventfd always comes first and the listening socket second; connection sockets start
        // at index 2, and polled_ids lines up with them.
        polled.push_back({m_wake, POLLIN, 0});
        const bool accepting = now >= m_accept_paused_until;
        // A descriptor of -1 is ignored by poll and leaves revents at 0, so the indices stay fixed
        // while accepting is paused.
        polled.push_back({accepting ? m_listening : -1, POLLIN, 0});
        // While paused, the loop must also wake when the pause ends.
        auto next_deadline = accepting ? clock::time_point::max() : m_accept_paused_until;
        for (const auto& [id, c] : open) {
            next_deadline = std::min(next_deadline, c.deadline);
            // Answering connections are not polled, but their deadlines still count towards the
            // timeout.
            if (c.phase != connection::phase::answering) {
                const short events = c.phase == connection::phase::reading ? POLLIN : POLLOUT;
                polled.push_back({c.socket, events, 0});
                polled_ids.push_back(id);
            }
        }
        int timeout = -1;
        if (next_deadline != clock::time_point::max()) {
            // Rounded up so that poll never returns just before a deadline and spins: 2.3 ms gives
            // 3. A deadline already past gives 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - now);
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
        }
        // A signal only interrupts poll; any other failure ends the loop.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
            if (m_stopping.load()) {
                break;
            }
            // Answers are taken before the sockets are handled, so a connection switched to
            // writing here is polled for POLLOUT in the next round.
            take_answers(open);
        }
        for (std::size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            // The connection may be gone: read_from can erase an older one only through its own
            // iterator, and the lookup guards against stale ids.
            const auto it = open.find(polled_ids[i - 2]);
            if (it == open.end()) {
                continue;
            }
            if (it->second.phase == connection::phase::reading) {
                read_from(open, it);
            } else if (write_to(it->second)) {
                close_socket(it->second.socket);
                open.erase(it);
            }
        }
        // Deadlines are checked against a fresh time, after the I/O above has taken its share of
        // time.
        now = clock::now();
        for (auto it = open.begin(); it != open.end();) {
            if (now >= it->second.deadline) {
                // An answer still being computed for it is dropped when it comes.
                close_socket(it->second.socket);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        // New connections are accepted last, so they cannot be closed by the deadline sweep of the
        // same round.
        if (polled[1].revents != 0) {
            accept_new(open, now);
        }
    }
    for (const auto& [id, c] : open) {
        close_socket(c.socket);
    }
}

// Accepts at most accepts_per_wake connections per call; on EAGAIN or another error it returns and
// waits for the next wake.
void endpoint::state::accept_new(connections& open, clock::time_point now) {
    for (int accepted = 0; accepted < accepts_per_wake; ++accepted) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        const int socket = ::accept4(m_listening, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            // Pauses accepting on a lack of descriptors or memory. The pending connection stays in
            // the backlog until the pause ends.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                m_accept_paused_until = now + accept_pause;
            }
            // These errors concern only one connection, so accepting continues; the count still
            // moves on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // The map is ordered by id, so find_if returns the earliest-arrived connection that is
        // still reading.
        if (open.size() >= m_limits.max_connections) {
            // The connection that has waited longest for the rest of its request
            // makes room; when all are being answered the new one is turned away.
            const auto oldest = std::find_if(open.begin(), open.end(), [](const auto& entry) {
                return entry.second.phase == connection::phase::reading;
            });
            if (oldest == open.end()) {
                (void)!::send(socket, busy_answer.data(), busy_answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                close_socket(socket);
                continue;
            }
            close_socket(oldest->second.socket);
            open.erase(oldest);
        }
        connection c;
        c.socket = socket;
        // The deadline covers the whole exchange, from reading through answering to writing.
        c.deadline = now + m_limits.request_deadline;
        char host[NI_MAXHOST] = "";
        char service[NI_MAXSERV] = "";
        // The numeric host and port, with no name lookup; if this fails the peer stays empty with
        // port 0.
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), peer_length, host, sizeof host, service,
                          sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            c.peer_ip = host;
            c.peer_port = std::atoi(service);
        }
        open.emplace(m_next_id++, std::move(c));
    }
}

// Reads one chunk of at most 4096 bytes per readiness, so one client cannot hold the loop.
void endpoint::state::read_from(connections& open, connections::iterator it) {
    connection& c = it->second;
    char buffer[4096];
    const ssize_t n = ::recv(c.socket, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // 0 means the peer closed the connection; any other error also drops it.
    if (n <= 0) {
        close_socket(c.socket);
        open.erase(it);
        return;
    }
    c.bytes.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = head_end(c.bytes);
    // With max_request_size 8192, a head ending at byte 500 is answered even if more bytes follow
    // it. A head ending at 9000 fails this test, and the else branch answers 431, since the buffer
    // is already past the limit.
    if (end != std::string::npos && end <= m_limits.max_request_size) {
        // Whatever follows the head (a body) is never read.
        answer_later(it->first, c, end);
    } else if (c.bytes.size() >= m_limits.max_request_size) {
        c.bytes = too_large_answer;
        c.phase = connection::phase::writing;
    }
}

void endpoint::state::answer_later(std::uint64_t id, connection& c, std::size_t request_size) {
    // Cuts off anything read past the head, so cpp-httplib only sees the head.
    c.bytes.resize(request_size);
    c.phase = connection::phase::answering;
    // The request is moved into the task and the peer is copied, so the worker never touches the
    // connection, which only serve may change or erase.
    m_pool->enqueue([this, id, request = std::move(c.bytes), ip = c.peer_ip, port = c.peer_port]() mutable {
        // Set by stop(): tasks still queued when the pool shuts down return without doing any
        // work.
        if (m_stopping.load()) {
            return;
        }
        std::string answer = m_server.answer(std::move(request), ip, port);
        {
            std::lock_guard<std::mutex> lock(m_answers_mutex);
            m_answers.emplace_back(id, std::move(answer));
        }
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    });
    // Leaves the moved-from buffer empty in a defined state until take_answers fills it.
    c.bytes.clear();
}

void endpoint::state::take_answers(connections& open) {
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    {
        std::lock_guard<std::mutex> lock(m_answers_mutex);
        // The list is swapped out under the lock, so workers can add answers while these are
        // handed out.
        answers.swap(m_answers);
    }
    for (auto& [id, answer] : answers) {
        const auto it = open.find(id);
        if (it == open.end()) {
            continue; // closed at its deadline meanwhile
        }
        it->second.bytes = std::move(answer);
        it->second.written = 0;
        it->second.phase = connection::phase::writing;
    }
}

// Sends what remains without blocking, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
// Returns false only to wait for POLLOUT again.
bool endpoint::state::write_to(connection& c) {
    const ssize_t n =
        ::send(c.socket, c.bytes.data() + c.written, c.bytes.size() - c.written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    c.written += static_cast<std::size_t>(n);
    return c.written >= c.bytes.size();
}

endpoint::endpoint(const std::string& address, agent_metrics& metrics, refresh before_scrape, health_check health,
                   endpoint_limits limits) {
    // rfind, so that the port follows the last colon: "[::1]:9100" gives host "[::1]", and the
    // brackets are removed below to give "::1".
    const auto colon = address.rfind(':');
    // A colon at position 0 means there is no host, as in ":9100".
    if (colon == std::string::npos || colon == 0) {
        throw std::runtime_error("Metrics endpoint: '" + address + "' is not \"host:port\"");
    }
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // If stoi throws, port stays -1, and the range check below reports the error.
    int port = -1;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) {
        throw std::runtime_error("Metrics endpoint: '" + address + "' has no port from 0 to 65535");
    }
    try {
        // Bind or listen errors are re-thrown with the address added, so the message names the
        // address that was configured.
        m_state = std::make_unique<state>(host, port, metrics, std::move(before_scrape), std::move(health), limits);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Metrics endpoint: cannot listen on '" + address + "': " + e.what());
    }
    m_port = m_state->port();
    // The thread starts only after m_state and m_port are set, since serve runs on m_state at
    // once.
    m_thread = std::thread([this] { m_state->serve(); });
}

endpoint::~endpoint() {
    // stop() wakes the serving thread, and join waits until every connection is closed, before
    // m_state is destroyed.
    m_state->stop();
    m_thread.join();
}

} // namespace orv::metrics
