/*
 * Implements the end-to-end helpers. They build a one-company site with a bridge and an anchor,
 * and they start, stop and kill the daemon. They publish messages through the proxy, and they read
 * back the events the monitor server accepted, Redis fields and scraped metrics. Times travel
 * split into whole seconds and milliseconds, both in messages (stamped) and in the "s ms " text
 * Redis holds. start_agent ends only after the daemon has handled a heartbeat, so messages sent
 * after it reach a running loop.
 */
#include "end_to_end_fixture.h"

#include "metrics/exposition_text.h"
#include "utils/json.h"

#include <httplib.h>

#include <csignal>
#include <sstream>

namespace orv::test {

namespace {

// Every anchor starts responsive, so a later update with responsive false is a change.
Json::Value anchor_json(const std::string& uid, const std::string& type, const std::string& mac) {
    Json::Value anchor;
    anchor["uid"] = uid;
    anchor["name"] = "Anchor " + uid;
    anchor["type"] = type;
    anchor["mac"] = mac;
    anchor["responsive"] = true;
    return anchor;
}

// The node's uid is derived from its MAC, and its battery starts not low.
Json::Value node_json(const std::string& mac, int node_id, const std::string& parent_mac) {
    Json::Value node;
    node["mac_address"] = mac;
    node["node_id"] = node_id;
    node["uid"] = "node-" + mac;
    node["name"] = "Node " + mac;
    node["project_uid"] = small_site::project;
    node["company_uid"] = small_site::company;
    node["parent_mac_address"] = parent_mac;
    node["status"]["low_bat"] = false;
    return node;
}

} // namespace

// Nests company, project, location and sublocation, with both anchors in the one sublocation. The
// bridge is node 1, and the anchor is node 2 under it.
Json::Value small_site::make() {
    Json::Value sublocation;
    sublocation["uid"] = small_site::sublocation;
    sublocation["name"] = "Ground floor";
    sublocation["win_anchors"].append(anchor_json(bridge, "BRIDGE", bridge_mac));
    sublocation["win_anchors"].append(anchor_json(anchor, "ANCHOR", anchor_mac));
    Json::Value location;
    location["uid"] = small_site::location;
    location["name"] = "Main hall";
    location["sublocations"].append(sublocation);
    Json::Value project;
    project["uid"] = small_site::project;
    project["name"] = "Warehouse";
    project["locations"].append(location);
    Json::Value company;
    company["uid"] = small_site::company;
    company["name"] = "Company";
    company["projects"].append(project);

    Json::Value site;
    site["name"] = "end-to-end site";
    site["companies"].append(company);
    // A bridge's wired uplink works when the bridge is its own parent.
    site["nodes"].append(node_json(bridge_mac, 1, bridge_mac));
    site["nodes"].append(node_json(anchor_mac, 2, bridge_mac));
    Json::Value settings;
    settings["project_uid"] = small_site::project;
    // One TDOA settings entry and one network settings entry per project, both keyed by the same
    // project uid.
    settings["values"]["autostart"] = true;
    settings["values"]["configured_state"] = true;
    settings["values"]["active_schedule_uid"] = "";
    settings["values"]["masters"] = Json::Value(Json::arrayValue);
    site["tdoa_settings"].append(settings);
    Json::Value network;
    network["project_uid"] = small_site::project;
    network["service_mode"]["enabled"] = false;
    site["network_settings"].append(network);
    return site;
}

void end_to_end_test::start_agent() {
    ASSERT_FALSE(m_daemon.running()) << "the daemon already runs";
    ASSERT_TRUE(m_daemon.start_and_wait_until_running(std::chrono::seconds(30)))
        << "the daemon did not load the site and subscribe to the notifications; " << daemon_state();
    // Hand-shake: notifications are handled once the initial load is over, so a
    // heartbeat of the bridge seen in Redis tells that the daemon is in its loop.
    const std::int64_t now = now_ms();
    notify(stamped(radio_message("HB", small_site::bridge_mac, false), now));
    // The Redis field starts with seconds, a blank, milliseconds and a blank, and the milliseconds
    // are not zero-padded: 5001234 ms gives "5001 234 ". rfind(stored, 0) == 0 tests only that
    // prefix, since more follows it.
    const std::string stored = std::to_string(now / 1000) + " " + std::to_string(now % 1000) + " ";
    ASSERT_TRUE(wait_until(
        [&] {
            return hget("nodes:" + std::string(small_site::bridge_mac) + ":data", "last_WIN_notify_time")
                       .rfind(stored, 0) == 0;
        },
        std::chrono::seconds(30)))
        << "the daemon did not handle a heartbeat; " << daemon_state();
}

void end_to_end_test::stop_agent() {
    ASSERT_TRUE(m_daemon.running()) << "the daemon does not run";
    // The monitor server link notices the stop within 5 s and makes a last delivery.
    EXPECT_EQ(0, m_daemon.stop(std::chrono::seconds(15)).exit_code);
    m_daemon.agent.reset();
}

void end_to_end_test::kill_agent() {
    ASSERT_TRUE(m_daemon.running()) << "the daemon does not run";
    // Death by signal is reported as 128 plus the signal number, which is 137 for SIGKILL on
    // Linux.
    EXPECT_EQ(128 + SIGKILL, m_daemon.kill());
}

void end_to_end_test::notify(Json::Value body) {
    m_daemon.proxy->publish_notify(std::move(body));
    // Blocks until the proxy reports the message published, so the caller's next step cannot
    // overtake it.
    ASSERT_TRUE(m_daemon.proxy->wait_until_published(std::chrono::seconds(5)));
}

void end_to_end_test::param_p(Json::Value body) {
    m_daemon.proxy->publish_param_p(std::move(body));
    ASSERT_TRUE(m_daemon.proxy->wait_until_published(std::chrono::seconds(5)));
}

Json::Value end_to_end_test::anchor_update(const std::string& uid, const std::string& type,
                                           const std::string& mac, bool responsive) const {
    Json::Value message;
    message["object"] = "WIN_ANCHOR";
    message["action"] = "updated";
    message["project_uid"] = small_site::project;
    message["company_uid"] = small_site::company;
    auto& plist = message["plist"];
    plist["uid"] = uid;
    plist["name"] = "Anchor " + uid;
    plist["type"] = type;
    plist["project_uid"] = small_site::project;
    plist["company_uid"] = small_site::company;
    plist["position"]["sublocation_uid"] = small_site::sublocation;
    plist["node"]["mac_address"] = mac;
    plist["node"]["responsive"] = responsive;
    return message;
}

// The parent is always the bridge, and the action is the caller's.
Json::Value end_to_end_test::radio_message(const std::string& action, const std::string& mac, bool low_battery) {
    Json::Value message;
    message["object"] = "WIN";
    message["action"] = action;
    message["mac"] = mac;
    message["plist"]["parent"] = small_site::bridge_mac;
    message["plist"]["batlow"] = low_battery;
    message["plist"]["sync"] = true;
    return message;
}

// 5001234 ms becomes ts 5001 and ms 234.
Json::Value end_to_end_test::stamped(Json::Value message, std::int64_t time_ms) {
    message["ts"] = Json::UInt64(time_ms / 1000);
    message["ms"] = Json::UInt64(time_ms % 1000);
    return message;
}

// Wall-clock milliseconds since the epoch, the same scale that stamped splits.
std::int64_t end_to_end_test::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the monitor's acceptance order, so index 0 is the earliest accepted event of that type.
std::vector<Json::Value> end_to_end_test::events(const std::string& type) const {
    std::vector<Json::Value> found;
    for (const auto& event : m_daemon.monitor->accepted_events()) {
        if (event["type"].asString() == type) {
            found.push_back(event);
        }
    }
    return found;
}

bool end_to_end_test::wait_for_events(const std::string& type, std::size_t n) const {
    // Waits for at least n, so surplus events do not fail the wait; callers check exact counts
    // afterwards.
    return wait_until([&] { return events(type).size() >= n; }, delivery_timeout);
}

std::string end_to_end_test::received() const {
    std::ostringstream text;
    text << daemon_state() << "; events accepted by the monitor server:";
    for (const auto& event : m_daemon.monitor->accepted_events()) {
        text << "\n  " << utils::json_to_string(event);
    }
    return text.str();
}

std::string end_to_end_test::daemon_state() const { return m_daemon.state(); }

std::string end_to_end_test::hget(const std::string& key, const std::string& field) const {
    return m_daemon.redis_db("HGET %s %s", key, field);
}

// Only sets the address in the daemon's config, so it must come before start_agent.
void end_to_end_test::serve_metrics() {
    m_metrics_port = free_port();
    m_daemon.config["metrics"]["address"] = "127.0.0.1:" + std::to_string(m_metrics_port);
}

std::map<std::string, double> end_to_end_test::scrape_metrics() const {
    httplib::Client client("127.0.0.1", m_metrics_port);
    client.set_read_timeout(5);
    const auto answer = client.Get("/metrics");
    // A failed request or a status other than 200 yields an empty map, which callers read through
    // value_or(0) as zero.
    if (!answer || answer->status != 200) {
        return {};
    }
    return metrics::parse_exposition(answer->body);
}

} // namespace orv::test
