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

// Which program a daemon_harness runs.
enum class agent_program {
    // zenk-monitor-agent itself, as installed.
    daemon,
    // The same daemon with every syslog line also written to a file that
    // daemon_harness::log() reads (see child/agent_child.cpp).
    logging_child,
};

// The daemon as a separate process, with a private redis-server and the three
// stand-ins on loopback ports of their own and its files in a directory of its
// own, so that tests may run side by side. The configuration is made here, once,
// against these servers; a test may change it before a start. Every member may
// be replaced or stopped by a test to make a fault.
class daemon_harness {
public:
    static constexpr const char* default_agent_uid = "agent-uid-1";

    // With an empty site the bundled sample site is served.
    explicit daemon_harness(agent_program program = agent_program::daemon, Json::Value site = Json::Value(),
                            const std::string& agent_uid = default_agent_uid);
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
    // SIGKILL, and reaps it: the exit code (128 + SIGKILL) once it ended within
    // five seconds; nothing when no daemon was started.
    std::optional<int> kill();
    // SIGTERM; the exit code once it ended within the time-out, and how long that took.
    struct stop_result {
        std::optional<int> exit_code;
        std::chrono::milliseconds took{0};
    };
    stop_result stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const;
    // "the daemon runs", "... has ended with <code>" or "... is not running", for failure messages.
    std::string state() const;

    // Stops the monitor-server stand-in (its port then refuses connections) and
    // starts a fresh one on the same port (records and script start empty).
    void stop_monitor_server();
    void start_monitor_server();

    // A raw reply from the agent's Redis database (7); each argument fills a %s.
    template <typename... Arguments>
    std::string redis_db(const char* format, const Arguments&... arguments) const {
        return redis->command_in_db(7, format, c_string(arguments)...);
    }

    // Everything the daemon logged so far, one entry per line: "<priority> <text>".
    // Only the logging child writes them; the daemon itself logs to syslog alone.
    std::vector<std::string> log() const;
    // The logged lines that contain `part`.
    std::vector<std::string> log_lines_with(const std::string& part) const;

    // The texts queued in a queue of the queue database file, oldest first (see
    // support/queue_rows.h). Reliable only while the daemon is not running: a read
    // may meet the daemon's write lock and give up after the busy time-out.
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
    static const char* c_string(const std::string& text) { return text.c_str(); }
    static const char* c_string(const char* text) { return text; }

    agent_program m_program;
    int m_monitor_port = 0;
    std::string m_log_path;
};

} // namespace orv::test
