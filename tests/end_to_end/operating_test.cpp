// What an operator sees of a running agent: its metrics and health endpoint,
// the status command, and the messages to its service manager.
#include "end_to_end_fixture.h"

#include "metrics/exposition_text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {
namespace {

// Test fixture for the metrics endpoint: each test gets a daemon that serves its metrics, so the
// health page and the metrics-based status lines can be read.
class operating_test : public end_to_end_test {
protected:
    // SetUp runs before the test body, so serve_metrics() always comes before start_agent(), as
    // the fixture requires.
    void SetUp() override { serve_metrics(); }

    // Opens a new client for each request to the loopback port picked by serve_metrics(), with a 5
    // s read time-out; the result tests false when no HTTP answer came, e.g. before the endpoint
    // listens.
    httplib::Result get(const std::string& path) const {
        httplib::Client client("127.0.0.1", m_metrics_port);
        client.set_read_timeout(5);
        return client.Get(path.c_str());
    }
};

// exit_code stays -1 when the command could not be started or did not end with an exit of its own.
struct command_result {
    int exit_code = -1;
    std::string output;
};

// Runs the built agent with --status against the given configuration, merging stderr into the
// captured text through the shell's 2>&1; all output is read before pclose, so the child never
// blocks on a full pipe.
command_result run_status(const std::string& config_path) {
    const std::string command = built_program("src/zenk-monitor-agent") + " --status -c " + config_path + " 2>&1";
    command_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[512];
    // fgets returns at most 511 characters per call; longer lines arrive in pieces and are
    // appended in order, so the output stays whole.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    const int status = ::pclose(pipe);
    // A child ended by a signal yields -1, the same as a failed popen.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(operating_test, metrics_count_notifications_events_and_deliveries_of_a_run) {
    start_agent();
    ASSERT_TRUE(wait_for_events("AGENT_HAS_STARTED", 1)) << received();
    // The next package of events is refused once: it stays queued and goes out again.
    m_daemon.monitor->fail_next(500, 1, "/api/agent/events");
    notify(radio_message("NA", small_site::anchor_mac, false));
    notify(anchor_update(small_site::anchor, "ANCHOR", small_site::anchor_mac, true));
    // A frame whose JSON cannot be parsed; it should show up only as one malformed_json rejection.
    m_daemon.proxy->publish("#notify {broken");
    ASSERT_TRUE(wait_for_events("ANCHOR_REBOOT", 1)) << received();
    // The figures of the queue file are read at the scrape: wait until both
    // queues are delivered, the anchor's notification too, and the broken frame seen.
    ASSERT_TRUE(wait_until(
        [&] {
            // Scraped afresh on each poll; an unreadable page gives no samples, the comparisons
            // fail and the wait goes on.
            const auto samples = scrape_metrics();
            return metrics::sample(samples, R"(zenk_agent_queue_items{queue="events"})") == 0.0 &&
                   metrics::sample(samples, R"(zenk_agent_queue_items{queue="updates"})") == 0.0 &&
                   metrics::sample(samples, R"(zenk_agent_notifications_rejected_total{reason="malformed_json"})") ==
                       1.0 &&
                   m_daemon.monitor->accepted("/api/agent/anchors/notify").size() == 1;
        },
        delivery_timeout))
        << received();

    const auto samples = scrape_metrics();
    // An absent series reads as -1, so a missing counter fails an expectation of 0 instead of
    // passing it.
    const auto at = [&](const std::string& series) {
        return metrics::sample(samples, series).value_or(-1);
    };
    // The fixture's start sends a heartbeat of the bridge; then the announce of the anchor.
    EXPECT_EQ(at(R"(zenk_agent_notifications_total{action="HB",object="WIN"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_notifications_total{action="NA",object="WIN"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_notifications_total{action="updated",object="WIN_ANCHOR"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_notifications_rejected_total{reason="malformed_json"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_events_total{state="SET",type="AGENT_HAS_STARTED"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_events_total{state="CLEAR",type="ANCHOR_REBOOT"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_deliveries_total{outcome="http_error"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_deliveries_total{outcome="transport_error"})"), 0);
    // Login, the snapshot of c1, the start event, the refused package again, the anchor's notification.
    EXPECT_EQ(at(R"(zenk_agent_deliveries_total{outcome="ok"})"),
              static_cast<double>(m_daemon.monitor->accepted().size()));
    EXPECT_EQ(at("zenk_agent_logins_total"), 1);
    // The last delivery must lie within 30 s of the test's clock.
    EXPECT_NEAR(at("zenk_agent_last_delivery_timestamp_seconds"), static_cast<double>(now_ms()) / 1000, 30);
    EXPECT_EQ(at(R"(zenk_agent_queue_items{queue="updates"})"), 0);
    EXPECT_EQ(at(R"(zenk_agent_queue_oldest_age_seconds{queue="events"})"), 0);
    EXPECT_EQ(at("zenk_agent_quarantined_items"), 0);
    EXPECT_EQ(at(R"(zenk_agent_mode{mode="normal"})"), 1);
    EXPECT_EQ(at(R"(zenk_agent_mode{mode="send_only"})"), 0);
    EXPECT_EQ(at("zenk_agent_redis_reconnects_total"), 0);
    EXPECT_GE(at("zenk_agent_loop_lag_seconds"), 0);
    EXPECT_LT(at("zenk_agent_loop_lag_seconds"), 1);
    // The build info series carries a version label of any value, so it is found by prefix: rfind
    // at position 0 matches only at the start of the name.
    const auto build_info = std::find_if(samples.begin(), samples.end(), [](const auto& sample) {
        return sample.first.rfind("zenk_agent_build_info{version=\"", 0) == 0;
    });
    ASSERT_NE(build_info, samples.end());
    EXPECT_EQ(build_info->second, 1);
    stop_agent();
}

// Pausing Redis must turn the health page to 503 with a reason, and resuming must bring back 200.
TEST_F(operating_test, health_answers_503_with_the_reason_while_redis_is_paused) {
    start_agent();
    // Yields -1 when the endpoint gives no HTTP answer.
    const auto status = [&] {
        const auto answer = get("/health");
        return answer ? answer->status : -1;
    };
    ASSERT_TRUE(wait_until([&] { return status() == 200; }, std::chrono::seconds(10)));

    m_daemon.redis->pause();
    std::string reason;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto answer = get("/health");
            // The body is kept only from a 503 answer, so reason stays empty until the daemon
            // reports the failure.
            reason = answer && answer->status == 503 ? answer->body : "";
            return !reason.empty();
        },
        std::chrono::seconds(15)));
    // Redis is resumed before the checks, so a failed expectation does not leave the later wait
    // and the stop against a paused server.
    m_daemon.redis->resume();
    EXPECT_NE(reason.find("Redis does not answer"), std::string::npos) << reason;
    EXPECT_TRUE(wait_until([&] { return status() == 200; }, std::chrono::seconds(15)));
    // Only GET.
    httplib::Client client("127.0.0.1", m_metrics_port);
    // Any method other than GET is refused with 405.
    const auto post = client.Post("/health", "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    stop_agent();
}

// With a metrics endpoint the running agent's status reads its figures from the endpoint; once
// stopped, they come from the queue file and the exit code is 3.
TEST_F(operating_test, status_tells_a_running_agent_from_a_stopped_one) {
    const std::string config_path = m_daemon.dir.file("config.json");
    start_agent();
    ASSERT_TRUE(wait_for_events("AGENT_HAS_STARTED", 1)) << received();
    const auto running = run_status(config_path);
    EXPECT_EQ(running.exit_code, 0) << running.output;
    const std::string pid = std::to_string(m_daemon.agent->pid());
    // Each item is a fragment that must appear somewhere in the output; the last delivery line
    // must show a time rather than unknown.
    for (const std::string& line :
         {"zenk-monitor-agent is running (pid " + pid + ", pid file ", std::string("mode:           normal run\n"),
          std::string("events queue:   "), std::string("last delivery:  20"),
          "figures from:   http://127.0.0.1:" + std::to_string(m_metrics_port) + "/metrics\n"}) {
        EXPECT_NE(running.output.find(line), std::string::npos) << line << " not in:\n" << running.output;
    }

    stop_agent();
    const auto stopped = run_status(config_path);
    EXPECT_EQ(stopped.exit_code, 3) << stopped.output;
    for (const std::string& line :
         {std::string("zenk-monitor-agent is not running (no agent holds the pid file: "),
          std::string("mode:           stopped\n"), std::string("quarantined:    0 items\n"),
          "figures from:   " + m_daemon.queue_file() + "\n"}) {
        EXPECT_NE(stopped.output.find(line), std::string::npos) << line << " not in:\n" << stopped.output;
    }
    // The stop event was delivered on the way out: nothing waits.
    EXPECT_NE(stopped.output.find("events queue:   0 items"), std::string::npos) << stopped.output;
}

// Without serve_metrics() the status command finds no endpoint, names the configuration key it
// tried, and falls back to the queue file for the queue figures.
TEST_F(end_to_end_test, status_of_an_agent_without_a_metrics_endpoint_reads_the_queue_file) {
    start_agent();
    const auto result = run_status(m_daemon.dir.file("config.json"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const std::string& line :
         {"zenk-monitor-agent is running (pid " + std::to_string(m_daemon.agent->pid()) + ", pid file ",
          std::string("mode:           unknown (no metrics endpoint answers: metrics.address)\n"),
          std::string("updates queue:  "), std::string("last delivery:  unknown (no metrics endpoint)\n"),
          "figures from:   " + m_daemon.queue_file() + "\n"}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << " not in:\n" << result.output;
    }
    stop_agent();
}

// A datagram socket in the place of systemd's notification socket.
class notify_socket {
public:
    // The zeroed address keeps a terminating NUL, since at most sizeof sun_path - 1 bytes are
    // copied. bound() is false if the socket or the bind failed. The 100 ms receive time-out
    // bounds each receive().
    explicit notify_socket(const std::string& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{0, 100 * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // Removes the socket file the constructor bound.
    ~notify_socket() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool bound() const { return m_bound; }

    // The steady-clock time of receipt, used to place each watchdog feed relative to the READY=1
    // message.
    struct message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    // Receives for up to 100 ms; nothing when no message came.
    std::optional<message> receive() const {
        char buffer[4096];
        // A time-out gives -1 and is reported as no message; a datagram longer than 4096 bytes is
        // cut to the buffer.
        const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (length <= 0) {
            return std::nullopt;
        }
        return message{std::chrono::steady_clock::now(), std::string(buffer, static_cast<std::size_t>(length))};
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// Stands in for the service manager: READY=1 only once the site is loaded, watchdog feeds and
// start-time extensions through a slow load, and STOPPING=1 on SIGTERM.
TEST_F(end_to_end_test, the_service_manager_hears_readiness_after_the_load_the_watchdog_and_the_stop) {
    temp_dir socket_dir;
    const notify_socket manager(socket_dir.file("notify"));
    ASSERT_TRUE(manager.bound());
    // A watchdog of 1.5 s: fed at least twice a period, so at most 0.75 s apart.
    constexpr std::chrono::milliseconds watchdog{1500};
    ::setenv("NOTIFY_SOCKET", socket_dir.file("notify").c_str(), 1);
    ::setenv("WATCHDOG_USEC", std::to_string(watchdog.count() * 1000).c_str(), 1);
    // A slow local server: the initial load lasts seconds, and the watchdog must
    // be fed all along, without READY=1 before the site is in Redis.
    m_daemon.local_server->set_delay(std::chrono::milliseconds(250));
    // The child inherits both variables at start; they are removed right after, so the test
    // process and later tests never see them.
    m_daemon.start();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");

    std::vector<notify_socket::message> messages;
    std::string anchors_at_ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Collects messages until READY=1, the 60 s deadline, or the daemon's exit, whichever comes
    // first.
    while (anchors_at_ready.empty() && std::chrono::steady_clock::now() < deadline && m_daemon.running()) {
        if (auto received = manager.receive()) {
            messages.push_back(*received);
            // A prefix match, since the READY=1 datagram may carry further fields after it.
            if (received->text.rfind("READY=1", 0) == 0) {
                anchors_at_ready = m_daemon.redis_db("SCARD anchors:set");
            }
        }
    }
    ASSERT_FALSE(anchors_at_ready.empty()) << "no READY=1; " << daemon_state();
    // Both of the site's anchors, a1 and b1, must already be in Redis when readiness is announced.
    EXPECT_EQ(anchors_at_ready, "2");
    // The READY message was the last one pushed, so its receipt time marks the ready moment.
    const auto ready_at = messages.back().at;
    // A little more of the loop, then the stop.
    for (const auto until = ready_at + std::chrono::seconds(1); std::chrono::steady_clock::now() < until;) {
        if (auto received = manager.receive()) {
            messages.push_back(*received);
        }
    }
    // SIGTERM is sent directly instead of stop_agent(), so the STOPPING=1 datagram can be caught
    // before the exit.
    m_daemon.agent->signal(SIGTERM);
    bool stopping = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !stopping && std::chrono::steady_clock::now() < until;) {
        if (auto received = manager.receive()) {
            stopping = received->text == "STOPPING=1";
            messages.push_back(*received);
        }
    }
    EXPECT_TRUE(stopping);
    EXPECT_EQ(m_daemon.agent->wait_for_exit(std::chrono::seconds(10)), 0);

    std::vector<std::chrono::steady_clock::time_point> feeds;
    bool status_seen = false;
    std::size_t readies = 0;
    std::size_t extensions_before_ready = 0;
    for (const auto& message : messages) {
        // 60000000 µs is 60 s; only extensions received before the ready moment count.
        extensions_before_ready +=
            message.text == "EXTEND_TIMEOUT_USEC=60000000" && message.at < ready_at ? 1 : 0;
        if (message.text == "WATCHDOG=1") {
            feeds.push_back(message.at);
        }
        readies += message.text.rfind("READY=1", 0) == 0 ? 1 : 0;
        status_seen = status_seen || message.text.find("STATUS=normal run; backlog: events ") != std::string::npos;
    }
    EXPECT_EQ(readies, 1u);
    EXPECT_TRUE(status_seen);
    // The start's time-out is extended while the load makes progress.
    EXPECT_GE(extensions_before_ready, 1u);
    // Fed through the slow load as through the loop.
    ASSERT_GE(feeds.size(), 2u);
    // A feed at least one watchdog period (1.5 s) before ready shows that the daemon fed the
    // watchdog during the slow load.
    EXPECT_LT(feeds.front(), ready_at - watchdog);
    for (std::size_t i = 1; i < feeds.size(); ++i) {
        // Feeds must be at most 0.75 s apart: feeds at 0.0 s, 0.7 s and 1.4 s pass, while a gap of
        // 0.8 s fails.
        EXPECT_LE(feeds[i] - feeds[i - 1], watchdog / 2) << "feed " << i;
    }
}

} // namespace
} // namespace orv::test
