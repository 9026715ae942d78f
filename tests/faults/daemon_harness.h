#pragma once

#include "standins/local_server.h"
#include "standins/message_proxy.h"
#include "standins/monitor_server.h"
#include "support/child_process.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// The daemon as a separate process, with a private redis-server and the three
// stand-ins on loopback. The daemon's syslog lines go to a file (see
// child/agent_child.cpp) that log() reads. Every member may be replaced or
// stopped by a test to make a fault.
class daemon_harness {
public:
    // With an empty site the bundled sample site is served.
    explicit daemon_harness(Json::Value site = Json::Value());
    ~daemon_harness();
    daemon_harness(const daemon_harness&) = delete;
    daemon_harness& operator=(const daemon_harness&) = delete;

    // Writes the configuration (after a test's changes to config) and starts the
    // daemon; does not wait.
    void start();
    // Starts it and waits until it has loaded the site and subscribed to the
    // notifications; false when that did not happen within the time-out.
    bool start_and_wait_until_running(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for a load of the site beyond the first `loads_before` ones (see loads()).
    bool wait_until_running(std::size_t loads_before, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Loads of the site so far: requests of its last list, the trackables.
    std::size_t loads() const;
    // SIGKILL, and reaps it.
    void kill();
    // SIGTERM; the exit code once it ended within the time-out, and how long that took.
    struct stop_result {
        std::optional<int> exit_code;
        std::chrono::milliseconds took{0};
    };
    stop_result stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running();

    // Stops the monitor-server stand-in (its port then refuses connections) and
    // starts a fresh one on the same port (records and script start empty).
    void stop_monitor_server();
    void start_monitor_server();

    // A raw key or field of the agent's Redis database (7).
    std::string redis_db(const char* format, const std::string& argument = "") const;

    // Everything the daemon logged so far, one entry per line: "<priority> <text>".
    std::vector<std::string> log() const;
    // The logged lines that contain `part`.
    std::vector<std::string> log_lines_with(const std::string& part) const;

    // The event texts still queued in the queue database file (only while the
    // daemon is not running: the daemon's SQLite handle does not wait for locks).
    std::vector<std::string> queued(const std::string& queue) const;
    std::string queue_file() const;

    temp_dir dir;
    std::unique_ptr<redis_server> redis;
    std::unique_ptr<standins::local_server> local_server;
    std::unique_ptr<standins::message_proxy> proxy;
    std::unique_ptr<standins::monitor_server> monitor;
    Json::Value config;
    std::unique_ptr<child_process> agent;

private:
    int m_monitor_port = 0;
    std::string m_log_path;
};

// Events as compact JSON texts, in order, each kept at its first appearance:
// what the monitor server received (at least once), without the repeats.
std::vector<std::string> unique_events(const std::vector<Json::Value>& events);
// Queued event texts in the same compact form.
std::vector<std::string> compact(const std::vector<std::string>& texts);

} // namespace orv::test
