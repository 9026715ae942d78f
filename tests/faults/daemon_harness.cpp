#include "daemon_harness.h"

#include "standins/site.h"
#include "support/agent_config.h"
#include "utils/json.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>
#include <cstdarg>
#include <fstream>
#include <set>

namespace orv::test {

daemon_harness::daemon_harness(Json::Value site)
    : redis(std::make_unique<redis_server>()),
      local_server(std::make_unique<standins::local_server>(
          site.isNull() ? standins::load_site(standins::sample_site_path()) : std::move(site))),
      proxy(std::make_unique<standins::message_proxy>()), monitor(std::make_unique<standins::monitor_server>()),
      m_monitor_port(monitor->port()), m_log_path(dir.file("agent.log")) {
    config = make_agent_config(dir, redis->port());
    config["proxy"]["output_port"] = proxy->output_port();
    config["proxy"]["input_port"] = proxy->input_port();
    config["local_server"]["address"] = "127.0.0.1:" + std::to_string(local_server->port());
    config["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(m_monitor_port);
}

daemon_harness::~daemon_harness() { agent.reset(); }

// The config is rewritten at every start, so a change a test makes to `config` between a stop and
// the next start takes effect.
void daemon_harness::start() {
    const auto path = write_agent_config(dir, config);
    agent = std::make_unique<child_process>(built_program("tests/fault_agent_child"),
                                            std::vector<std::string>{m_log_path, "-c", path});
}

// Counts requests for the trackables list; a count beyond an earlier snapshot means another load
// of the site has reached that list.
std::size_t daemon_harness::loads() const {
    std::size_t n = 0;
    for (const auto& request : local_server->requests()) {
        n += request.path == standins::local_server::trackables_path ? 1 : 0;
    }
    return n;
}

// The deadline is fixed before the first wait so that the subscription wait gets only the time
// still left.
bool daemon_harness::wait_until_running(std::size_t loads_before, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto anchors = std::to_string(standins::site_anchors(local_server->site()).size());
    // The anchors are written after the last list is fetched. Notifications sent
    // from then on are handled once the load is over: the subscription is older.
    const bool loaded = wait_until(
        [&] { return !running() || (loads() > loads_before && redis_db("SCARD anchors:set") == anchors); },
        timeout);
    // `left` may be zero or negative once the first wait used up the time-out, so it is raised to
    // 1 ms below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return loaded && running() &&
           proxy->wait_for_subscription("#notify", std::max(left, std::chrono::milliseconds(1)));
}

// Loads are counted before the start, so only a load made by this run satisfies the wait.
bool daemon_harness::start_and_wait_until_running(std::chrono::milliseconds timeout) {
    const auto before = loads();
    start();
    return wait_until_running(before, timeout);
}

void daemon_harness::kill() { agent.reset(); }

// Needs a started agent, since `agent` is dereferenced without a check. `took` runs from the
// signal to the exit, or to the end of the time-out.
daemon_harness::stop_result daemon_harness::stop(std::chrono::milliseconds timeout) {
    stop_result result;
    const auto start = std::chrono::steady_clock::now();
    agent->signal(SIGTERM);
    result.exit_code = agent->wait_for_exit(timeout);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
}

// A zero time-out polls without blocking; with no child at all the result is false.
bool daemon_harness::running() { return agent && !agent->wait_for_exit(std::chrono::milliseconds(0)); }

void daemon_harness::stop_monitor_server() { monitor.reset(); }

// The old server is reset first so that it gives up the port before the new one binds to the same
// port.
void daemon_harness::start_monitor_server() {
    monitor.reset();
    monitor = std::make_unique<standins::monitor_server>("127.0.0.1", m_monitor_port);
}

std::string daemon_harness::redis_db(const char* format, const std::string& argument) const {
    return redis->command_in_db(7, format, argument.c_str());
}

// Reads the whole file again on each call; a missing file gives an empty list.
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

std::string daemon_harness::queue_file() const { return config["system"]["queuesdbfile"].asString(); }

// Opened read-only; a queue table that does not exist gives an empty list, and rows come oldest
// first by "index". The queue name goes into the SQL text inside quotes.
std::vector<std::string> daemon_harness::queued(const std::string& queue) const {
    std::vector<std::string> values;
    SQLite::Database database(queue_file(), SQLite::OPEN_READONLY);
    if (!database.tableExists(queue)) {
        return values;
    }
    SQLite::Statement select(database, "SELECT \"value\" FROM \"" + queue + "\" ORDER BY \"index\" ASC;");
    while (select.executeStep()) {
        values.push_back(select.getColumn(0).getString());
    }
    return values;
}

// Events are compared by their compact JSON text, so a repeat is dropped only when it serialises
// identically; the first appearance keeps its place.
std::vector<std::string> unique_events(const std::vector<Json::Value>& events) {
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto& event : events) {
        auto text = utils::json_to_string(event);
        if (seen.insert(text).second) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// Parsing and serialising again puts queued texts in the same form as unique_events(), so the two
// lists can be compared text by text.
std::vector<std::string> compact(const std::vector<std::string>& texts) {
    std::vector<std::string> result;
    for (const auto& text : texts) {
        result.push_back(utils::json_to_string(utils::json_parse(text)));
    }
    return result;
}

} // namespace orv::test
