#include "support/daemon_harness.h"

#include "standins/site.h"
#include "support/agent_config.h"
#include "support/queue_rows.h"
#include "support/wait.h"

#include <algorithm>
#include <csignal>
#include <fstream>

namespace orv::test {

daemon_harness::daemon_harness(agent_program program, Json::Value site, const std::string& agent_uid)
    : redis(std::make_unique<redis_server>()),
      local_server(std::make_unique<standins::local_server>(
          site.isNull() ? standins::load_site(standins::sample_site_path()) : std::move(site))),
      proxy(std::make_unique<standins::message_proxy>()), monitor(std::make_unique<standins::monitor_server>()),
      m_program(program), m_monitor_port(monitor->port()), m_log_path(dir.file("agent.log")) {
    config = make_agent_config(
        dir, redis->port(), server_ports{proxy->output_port(), proxy->input_port(), local_server->port(), m_monitor_port},
        agent_uid);
    // Everything a test makes the daemon queue goes out in one package.
    config["monitor_server"]["events_package_size"] = 100;
    // The daemon's own periods, shortened from tens of seconds to fractions of
    // one: the first delivery comes well within a second of a start, a failed
    // request is tried again after half a second.
    config["monitor_server"]["login_period"] = 0.2;
    config["monitor_server"]["delivery_period"] = 0.2;
    config["monitor_server"]["stop_check_period"] = 0.5;
    config["system"]["queue_size_check_period"] = 1;
    config["system"]["request_retry_period"] = 0.5;
    config["redis"]["layout_check_period"] = 0.5;
}

// Resetting the agent kills and reaps a daemon still running before any server it talks to is
// destroyed.
daemon_harness::~daemon_harness() { agent.reset(); }

void daemon_harness::start() {
    const auto path = write_agent_config(dir, config);
    // The logging child takes the log file path as its first argument, ahead of the -c option.
    if (m_program == agent_program::logging_child) {
        agent = std::make_unique<child_process>(built_program("tests/agent_logging_child"),
                                                std::vector<std::string>{m_log_path, "-c", path});
    } else {
        agent = std::make_unique<child_process>(built_program("src/zenk-monitor-agent"),
                                                std::vector<std::string>{"-c", path});
    }
}

std::size_t daemon_harness::loads() const {
    std::size_t n = 0;
    for (const auto& request : local_server->requests()) {
        // Each request for the trackables path counts as one load; two such requests give 2.
        n += request.path == standins::local_server::trackables_path ? 1 : 0;
    }
    return n;
}

bool daemon_harness::wait_until_running(std::size_t loads_before, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Compared as text with the SCARD reply, so a site with 3 anchors must give exactly "3".
    const auto anchors = std::to_string(standins::site_anchors(local_server->site()).size());
    // The anchors are written after the last list is fetched. Notifications sent
    // from then on are handled once the load is over: the subscription is older.
    const bool loaded = wait_until(
        [&] { return !running() || (loads() > loads_before && redis_db("SCARD anchors:set") == anchors); },
        timeout);
    // The time left of the same deadline, clamped below to 1 ms so the subscription wait never
    // gets a zero or negative time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return loaded && running() &&
           proxy->wait_for_subscription("#notify", std::max(left, std::chrono::milliseconds(1)));
}

bool daemon_harness::start_and_wait_until_running(std::chrono::milliseconds timeout) {
    // Counted before the start, so only a load by the daemon started here ends the wait.
    const auto before = loads();
    start();
    return wait_until_running(before, timeout);
}

std::optional<int> daemon_harness::kill() {
    if (!agent) {
        return std::nullopt;
    }
    agent->signal(SIGKILL);
    // The handle is dropped even when the five seconds pass; its destructor then kills and reaps a
    // daemon that is still there.
    const auto code = agent->wait_for_exit(std::chrono::seconds(5));
    agent.reset();
    return code;
}

daemon_harness::stop_result daemon_harness::stop(std::chrono::milliseconds timeout) {
    stop_result result;
    const auto start = std::chrono::steady_clock::now();
    // Expects start() to have been called. The handle is kept, so running() and state() can still
    // report the exit code afterwards.
    agent->signal(SIGTERM);
    result.exit_code = agent->wait_for_exit(timeout);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
}

// A zero time-out only polls: no exit code means the process is still alive.
bool daemon_harness::running() const { return agent && !agent->wait_for_exit(std::chrono::milliseconds(0)); }

std::string daemon_harness::state() const {
    if (!agent) {
        return "the daemon is not running";
    }
    const auto code = agent->wait_for_exit(std::chrono::milliseconds(0));
    return code ? "the daemon has ended with " + std::to_string(*code) : "the daemon runs";
}

void daemon_harness::stop_monitor_server() { monitor.reset(); }

void daemon_harness::start_monitor_server() {
    monitor.reset();
    monitor = std::make_unique<standins::monitor_server>("127.0.0.1", m_monitor_port);
}

std::vector<std::string> daemon_harness::log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log_path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> daemon_harness::log_lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (auto& line : log()) {
        if (line.find(part) != std::string::npos) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

// Read from config on each call, so a test's change to queuesdbfile before start is followed.
std::string daemon_harness::queue_file() const { return config["system"]["queuesdbfile"].asString(); }

std::vector<std::string> daemon_harness::queued(const std::string& queue) const {
    return queue_rows(queue_file(), queue);
}

} // namespace orv::test
