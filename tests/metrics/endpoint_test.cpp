/*
 * Exercises the HTTP endpoint that serves the metrics exposition and a health check, both through
 * httplib and through raw sockets that send exact bytes. The fixture builds an endpoint on an
 * ephemeral loopback port with two callbacks: a refresh run before each metrics scrape, and a
 * health check whose non-empty result turns /health into a 503. The raw-socket tests use small
 * endpoint_limits to check several behaviours. Unsupported or oversized requests must be answered
 * at once and closed. Slow or idle clients must be cut at the request deadline or the connection
 * cap without starving other requests, and destroying the endpoint must return promptly.
 */
#include "metrics/endpoint.h"
#include "metrics/exposition_text.h"
#include "support/wait.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orv::metrics {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A client socket on 127.0.0.1 driven byte by byte.
class raw_client {
public:
    // Connects at once. A failed connect is recorded as a non-fatal expectation, so the object is
    // still built and the test goes on.
    explicit raw_client(int port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~raw_client() { ::close(m_socket); }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    // False once the endpoint has closed the connection.
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL keeps a send to a peer that has closed from raising SIGPIPE and ending the
        // test process; a short write also counts as failure.
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the endpoint sends until it closes the connection, or until `limit`.
    std::string read_until_closed(std::chrono::milliseconds limit) {
        std::string received;
        const auto deadline = steady::now() + limit;
        // With a zero limit the deadline is already reached, so the loop body never runs. Each
        // poll waits the time left but at least 1 ms, and a poll time-out loops back to the
        // deadline check.
        while (!m_closed && steady::now() < deadline) {
            pollfd polled{m_socket, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
            if (::poll(&polled, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            // recv returning 0 is an orderly close and a negative value is an error such as a
            // reset; both stop all further reading.
            if (n <= 0) {
                m_closed = true;
            } else {
                received.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return received;
    }
    // Whether the endpoint has closed the connection, without waiting.
    bool closed() {
        read_until_closed(0ms);
        pollfd polled{m_socket, POLLIN, 0};
        if (!m_closed && ::poll(&polled, 1, 0) > 0) {
            char byte;
            m_closed = ::recv(m_socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
        }
        return m_closed;
    }

private:
    int m_socket;
    bool m_closed = false;
};

// Counts /proc/self/fd entries, which include the descriptor opendir holds and the . and ..
// entries; the tests only compare counts taken the same way, so this fixed overhead cancels.
std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Short limits, so that the tests of the limits take a fraction of a second.
constexpr endpoint_limits small_limits{4, std::chrono::milliseconds(400), 1024};
const std::string health_request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Members are built in declaration order: metrics, the counter and the problem string exist before
// the endpoint that captures them, and the endpoint has its port before the client reads it.
// Destruction runs in reverse, so the client and then the endpoint go first.
struct endpoint_fixture : ::testing::Test {
    agent_metrics metrics;
    std::atomic<int> refreshes{0};
    std::string problem;
    std::mutex problem_mutex;
    // Each scrape's refresh stores the running count in the quarantined gauge, so the exposition
    // shows how many refreshes have run.
    endpoint served{"127.0.0.1:0", metrics, [this] { metrics.set_quarantined(++refreshes); },
                    [this] {
                        std::lock_guard<std::mutex> lock(problem_mutex);
                        return problem;
                    }};
    httplib::Client client{"127.0.0.1", served.port()};
};

TEST_F(endpoint_fixture, serves_the_exposition_refreshed_at_each_scrape) {
    ASSERT_GT(served.port(), 0);
    metrics.event_queued("AGENT_HAS_STARTED", "SET");
    // A second scrape reading 2 shows that the refresh runs once per request, before the body is
    // rendered.
    for (int scrape = 1; scrape <= 2; ++scrape) {
        const auto answer = client.Get("/metrics");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        const auto samples = parse_exposition(answer->body);
        EXPECT_EQ(sample(samples, R"(zenk_agent_events_total{state="SET",type="AGENT_HAS_STARTED"})"), 1.0);
        EXPECT_EQ(sample(samples, "zenk_agent_quarantined_items"), static_cast<double>(scrape));
    }
}

// An empty problem string means healthy; a non-empty one becomes the 503 body, followed by a
// newline.
TEST_F(endpoint_fixture, health_answers_503_with_the_reason_while_the_check_fails) {
    auto answer = client.Get("/health");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    {
        std::lock_guard<std::mutex> lock(problem_mutex);
        problem = "Redis does not answer";
    }
    answer = client.Get("/health");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "Redis does not answer\n");
}

TEST_F(endpoint_fixture, serves_only_get_on_its_two_paths) {
    const auto post = client.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    const auto put = client.Put("/health", "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
    const auto other = client.Get("/");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // Rejected methods and unknown paths never reach the refresh, so the counter stays at 0.
    EXPECT_EQ(refreshes.load(), 0);
}

// Each request is sent whole, and its status line must arrive with the socket closed well before
// the 400 ms request deadline. A wrong method gets 405 before its announced 200 MB body is read, a
// body or chunked encoding on a GET gets 413, and headers beyond max_request_size get 431.
TEST(endpoint, answers_what_it_will_not_serve_without_reading_a_body_and_closes) {
    agent_metrics metrics;
    endpoint served("127.0.0.1:0", metrics, {}, {}, small_limits);
    std::string many_headers = "GET /health HTTP/1.1\r\n";
    // Adds 22-byte header lines until the request passes the 1024-byte limit, so the headers alone
    // are too large.
    while (many_headers.size() <= small_limits.max_request_size) {
        many_headers += "X-Filler: 0123456789\r\n";
    }
    struct row {
        std::string request;
        std::string status_line;
    };
    const std::vector<row> rows{
        {"POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 200000000\r\n\r\n" + std::string(65536, 'x'),
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 200000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"GET /health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {many_headers, "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& r : rows) {
        raw_client client(served.port());
        ASSERT_TRUE(client.send(r.request));
        // Well within the deadline: the answer does not wait for a body.
        const auto started = steady::now();
        const std::string answer = client.read_until_closed(300ms);
        EXPECT_EQ(answer.substr(0, r.status_line.size()), r.status_line) << r.request.substr(0, 60);
        EXPECT_TRUE(client.closed());
        EXPECT_LT(steady::now() - started, 300ms);
    }
}

// Two raw clients trickle their request and never finish it, while httplib asks for /health every
// round and must be answered within 200 ms each time. Both slow sockets must be found closed
// between 350 and 550 ms after the start. That is the 400 ms request deadline with some slack, not
// an idle time-out between bytes.
TEST(endpoint, slow_clients_hold_no_thread_and_are_cut_at_the_deadline) {
    agent_metrics metrics;
    endpoint served("127.0.0.1:0", metrics, {}, {}, small_limits);
    const auto started = steady::now();
    raw_client first(served.port());
    raw_client second(served.port());
    httplib::Client client("127.0.0.1", served.port());
    client.set_read_timeout(1s);
    const std::string trickle = "GET /health HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
    std::vector<steady::time_point> cut_at(2, steady::time_point::max());
    std::size_t sent = 0;
    int answered = 0;
    while (steady::now() - started < 800ms) {
        // One byte every 20 ms each, far below any per-read time-out.
        for (std::size_t i = 0; i < 2; ++i) {
            raw_client& slow = i == 0 ? first : second;
            // Once a client is found cut, its time is kept and it is skipped; a failed send counts
            // as cut, since the endpoint has closed.
            if (cut_at[i] == steady::time_point::max() && (slow.closed() || !slow.send(trickle.substr(sent, 1)))) {
                cut_at[i] = steady::now();
            }
        }
        ++sent;
        const auto asked = steady::now();
        const auto answer = client.Get("/health");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_LT(steady::now() - asked, 200ms);
        ++answered;
        std::this_thread::sleep_for(20ms);
    }
    // At least 10 answered rounds in 800 ms shows health was served across the whole window, not
    // only before or after the cuts.
    EXPECT_GE(answered, 10);
    for (const auto cut : cut_at) {
        EXPECT_LT(cut - started, small_limits.request_deadline + 150ms);
        EXPECT_GE(cut - started, small_limits.request_deadline - 50ms);
    }
}

// Opens 100 connections that send nothing. The bound before + 100 + 4 counts this process's
// descriptors, and the 100 client sockets stay open on this side, so only 4 server-side sockets
// fit under it.
TEST(endpoint, idle_connections_hold_few_descriptors_and_never_starve_health) {
    agent_metrics metrics;
    endpoint served("127.0.0.1:0", metrics, {}, {}, small_limits);
    const std::size_t before = open_descriptors();
    // Fewer than the listening backlog, so that no connect waits for a SYN to be sent again.
    constexpr std::size_t idle_count = 100;

    std::vector<std::unique_ptr<raw_client>> idle;
    for (std::size_t i = 0; i < idle_count; ++i) {
        idle.push_back(std::make_unique<raw_client>(served.port()));
    }
    // The endpoint keeps max_connections of them open; it has closed the others.
    EXPECT_TRUE(test::wait_until(
        [&] { return open_descriptors() <= before + idle_count + small_limits.max_connections; }, 300ms));

    // A connection made after the cap is reached must still get its answer, so surplus idle
    // sockets do not block new ones.
    raw_client health(served.port());
    ASSERT_TRUE(health.send(health_request));
    const std::string answer = health.read_until_closed(300ms);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
}

// The health check blocks until released, so two requests fill both connection slots of these
// limits. A third connection must get 503 without sending anything, and after the release both
// waiting requests finish with 200.
TEST(endpoint, turns_a_connection_away_while_every_one_is_being_answered) {
    agent_metrics metrics;
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    const endpoint_limits limits{2, std::chrono::milliseconds(2000), 1024};
    endpoint served("127.0.0.1:0", metrics, {}, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        released_changed.wait(lock, [&] { return released; });
        return std::string();
    }, limits);
    raw_client first(served.port());
    raw_client second(served.port());
    ASSERT_TRUE(first.send(health_request));
    ASSERT_TRUE(second.send(health_request));
    // The 50 ms pause lets the server take both requests and enter the blocking check before the
    // third client connects.
    std::this_thread::sleep_for(50ms);

    raw_client third(served.port());
    const std::string busy = third.read_until_closed(300ms);
    EXPECT_EQ(busy.substr(0, 32), "HTTP/1.1 503 Service Unavailable") << busy;

    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    EXPECT_EQ(first.read_until_closed(500ms).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(second.read_until_closed(500ms).substr(0, 15), "HTTP/1.1 200 OK");
}

// Destroying the endpoint must take under a second with 20 clients connected. One holds a partial
// request line, one is part-way through a large announced body, and the rest are idle. Afterwards
// the partial one and an idle one are found closed.
TEST(endpoint, stops_within_a_second_whatever_the_clients_do) {
    agent_metrics metrics;
    auto served = std::make_unique<endpoint>("127.0.0.1:0", metrics, endpoint::refresh{}, endpoint::health_check{});
    const int port = served->port();
    std::vector<std::unique_ptr<raw_client>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<raw_client>(port));
    }
    ASSERT_TRUE(clients[0]->send("GET /metr"));
    ASSERT_TRUE(clients[1]->send("POST /metrics HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + std::string(4096, 'x')));
    std::this_thread::sleep_for(50ms);

    const auto stop_at = steady::now();
    served.reset();
    EXPECT_LT(steady::now() - stop_at, 1s);
    EXPECT_TRUE(clients[0]->closed());
    EXPECT_TRUE(clients.back()->closed());
}

// Construction throws when the port is held by another endpoint, when the port is above 65535, and
// when the address has no host part.
TEST(endpoint, refuses_an_address_it_cannot_listen_on) {
    agent_metrics metrics;
    endpoint first("127.0.0.1:0", metrics, {}, {});
    EXPECT_THROW(endpoint("127.0.0.1:" + std::to_string(first.port()), metrics, {}, {}), std::runtime_error);
    EXPECT_THROW(endpoint("127.0.0.1:99999", metrics, {}, {}), std::runtime_error);
    EXPECT_THROW(endpoint("9108", metrics, {}, {}), std::runtime_error);
}

} // namespace
} // namespace orv::metrics
