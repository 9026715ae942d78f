#pragma once

#include "support/daemon_harness.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::test {

// The small site every end-to-end test starts from: company "c1", project "p1",
// location "l1" and sublocation "s1" holding the bridge "b1" and the anchor "a1",
// both responsive, each bound to its node; no battery values, no TDOA masters.
struct small_site {
    static constexpr const char* company = "c1";
    static constexpr const char* project = "p1";
    static constexpr const char* location = "l1";
    static constexpr const char* sublocation = "s1";
    static constexpr const char* bridge = "b1";
    static constexpr const char* bridge_mac = "0A0000000001";
    static constexpr const char* anchor = "a1";
    static constexpr const char* anchor_mac = "0A0000000002";

    static Json::Value make();
};

// The daemon itself (zenk-monitor-agent, run as a child process by a
// daemon_harness) against a private redis-server and the three stand-ins serving
// the small site.
class end_to_end_test : public ::testing::Test {
protected:
    static constexpr const char* agent_uid = "e2e-agent-uid";
    // Bound on every wait for the daemon: the monitor server link logs in one
    // delivery period after its start and delivers one period later; the harness
    // shortens both to 0.2 s. A generous bound for a loaded machine.
    static constexpr std::chrono::seconds delivery_timeout{45};

    // Starts the daemon and returns once it has loaded the site from the local
    // server and handles notifications (a heartbeat of the bridge, "b1" unchanged).
    void start_agent();
    // SIGTERM; the daemon must end with 0.
    void stop_agent();
    // SIGKILL: no clean stop, nothing sent on the way out.
    void kill_agent();

    // Publishes a notification or a parameter message (stamped with the current
    // time unless it has "ts") and waits until the stand-in has sent it.
    void notify(Json::Value body);
    void param_p(Json::Value body);
    // A "WIN_ANCHOR" update of an anchor of the small site with the responsive flag given.
    Json::Value anchor_update(const std::string& uid, const std::string& type, const std::string& mac,
                              bool responsive) const;
    // A "WIN" radio message ("NA", "HB", ...) of a node of the small site.
    static Json::Value radio_message(const std::string& action, const std::string& mac, bool low_battery);

    // The message stamped with a time of its own ("ts" and "ms").
    static Json::Value stamped(Json::Value message, std::int64_t time_ms);
    static std::int64_t now_ms();

    // The events the monitor-server stand-in accepted, in order, of one kind.
    std::vector<Json::Value> events(const std::string& type) const;
    // Waits until at least n events of that kind have been accepted.
    bool wait_for_events(const std::string& type, std::size_t n) const;
    // Every accepted event as text, and whether the daemon still runs, for failure messages.
    std::string received() const;
    std::string daemon_state() const;

    // Raw field of the agent's Redis database.
    std::string hget(const std::string& key, const std::string& field) const;

    // Has the daemon serve its metrics on a free loopback port (before start_agent()).
    void serve_metrics();
    // Every sample of the metrics page, by series; none when it cannot be read.
    std::map<std::string, double> scrape_metrics() const;
    int m_metrics_port = 0;

    daemon_harness m_daemon{agent_program::daemon, small_site::make(), agent_uid};
};

} // namespace orv::test
