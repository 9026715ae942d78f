// The daemon (or, for the mode switch, the application in this process) against
// the stand-ins of the local server, the message proxy and the monitor server.

#include "application/application.h"
#include "clients/config.h"

#include "sqlite/calculate_table_size.h"
#include "sqlite/queues_database.h"
#include "utils/json.h"

#include "application/application_fixture.h"
#include "standins/local_server.h"
#include "standins/message_proxy.h"
#include "standins/monitor_server.h"
#include "standins/site.h"
#include "support/agent_config.h"
#include "support/child_process.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <string>
#include <syslog.h>
#include <vector>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ms = standins::monitor_server;

// Login after 10 s, then a delivery every 10 s: the first delivery comes after
// about 20 s, one more for a retry.
constexpr std::chrono::seconds delivery_wait{45};
// The main loop within a second, the delivery worker within its 5-second check
// and its last attempt.
constexpr std::chrono::seconds stop_bound{3};

class agent_end_to_end_test : public agent_fixture {
protected:
    // A configuration against the three stand-ins, with its files in m_dir.
    Json::Value stand_in_config() {
        auto json = make_agent_config(m_dir, s_redis->port(), agent_uid);
        json["proxy"]["output_port"] = m_proxy.output_port();
        json["proxy"]["input_port"] = m_proxy.input_port();
        json["local_server"]["address"] = "127.0.0.1:" + std::to_string(m_local.port());
        json["monitor_server"]["address"] = "127.0.0.1:" + std::to_string(m_monitor.port());
        json["monitor_server"]["events_package_size"] = 100;
        return json;
    }

    std::string start_config() { return write_agent_config(m_dir, stand_in_config()); }

    static std::vector<std::string> event_uids(const std::vector<Json::Value>& events) {
        std::vector<std::string> uids;
        for (const auto& event : events) {
            uids.push_back(event["uid"].asString());
        }
        return uids;
    }

    // The events queued in the daemon's queue database, oldest first, read on a
    // connection of our own; none while the daemon has not created the queue yet.
    std::vector<std::string> queued_event_uids() {
        try {
            return read_queued_event_uids();
        } catch (const SQLite::Exception&) {
            return {};
        }
    }
    std::vector<std::string> read_queued_event_uids() {
        SQLite::Database database(m_dir.file("queues.db"), SQLite::OPEN_READONLY);
        SQLite::Statement select(database, "SELECT \"value\" FROM \"events\" ORDER BY \"index\" ASC;");
        std::vector<std::string> uids;
        while (select.executeStep()) {
            uids.push_back(utils::json_parse(select.getColumn(0).getString())["uid"].asString());
        }
        return uids;
    }

    static constexpr const char* agent_uid = "agent-e2e-1";
    temp_dir m_dir;
    standins::local_server m_local{standins::load_site(standins::sample_site_path())};
    standins::message_proxy m_proxy;
    standins::monitor_server m_monitor;
    const std::string m_program = built_program("src/zenk-monitor-agent");
};

TEST_F(agent_end_to_end_test, monitor_server_receives_login_snapshots_and_wanted_notifications) {
    child_process agent(m_program, {"-c", start_config()});
    ASSERT_TRUE(wait_until([&] { return m_proxy.subscriptions("#notify") > 0; }, 20s));

    // An anchor rename that names another agent, a kind the monitor server does not
    // want, and a user's access, which goes to the users' operation.
    m_proxy.publish_notify(utils::json_parse(
        R"({"object":"WIN_ANCHOR","action":"updated","server_uid":"someone-else",)"
        R"json("plist":{"uid":"anc-04","name":"Aisle 2 north (moved)","type":"ANCHOR",)json"
        R"("position":{"sublocation_uid":"sub-wh-ground"},"node":{"mac_address":"00A1B2C30004","responsive":true}}})"));
    m_proxy.publish_notify(utils::json_parse(R"({"object":"NODE","action":"updated","plist":{"uid":"node-01"}})"));
    m_proxy.publish_notify(
        utils::json_parse(R"({"object":"PROJECT_USER_ACCESS","action":"created","plist":{"uid":"user-7"}})"));
    ASSERT_TRUE(m_monitor.wait_for_accepted(1, delivery_wait, ms::users_notify_path));

    const auto logins = m_monitor.accepted(ms::login_path);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(agent_uid, logins[0].json["server_uid"].asString());

    // The updates, one request each, in the order they were queued: the snapshots of
    // the initial load in list order, then the notifications.
    std::vector<std::string> updates;
    for (const auto& record : m_monitor.accepted()) {
        if (record.target == ms::snapshot_path) {
            EXPECT_EQ(agent_uid, record.json["company"]["server_uid"].asString());
            updates.push_back("snapshot " + record.json["company"]["uid"].asString());
        } else if (record.target.find("/notify") != std::string::npos) {
            EXPECT_EQ(agent_uid, record.json["server_uid"].asString()) << record.target;
            updates.push_back(record.target + " " + record.json["object"].asString() + " " +
                              record.json["plist"]["uid"].asString());
        }
    }
    EXPECT_THAT(updates, ElementsAre("snapshot cmp-northwind", "snapshot cmp-brightlab",
                                     std::string(ms::anchors_notify_path) + " WIN_ANCHOR anc-04",
                                     std::string(ms::users_notify_path) + " PROJECT_USER_ACCESS user-7"));
    // The rename reached the site context too.
    EXPECT_EQ("Aisle 2 north (moved)", s_redis->command_in_db(7, "HGET anchors:anc-04:data name"));
    // The agent's start event, with its uid, in the same delivery after the updates.
    ASSERT_TRUE(m_monitor.wait_for_accepted(1, 5s, ms::events_path));
    const auto events = m_monitor.accepted_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("AGENT_HAS_STARTED", events[0]["type"].asString());
    EXPECT_EQ(agent_uid, events[0]["server_uid"].asString());

    agent.signal(SIGTERM);
    EXPECT_EQ(0, agent.wait_for_exit(stop_bound));
}

TEST_F(agent_end_to_end_test, events_queued_at_a_kill_are_delivered_after_the_restart) {
    // The monitor server refuses every event package: the events stay queued.
    m_monitor.script({ms::events_path, 500, 0ms, false, -1});
    const auto config_path = start_config();
    std::vector<std::string> queued;
    {
        child_process agent(m_program, {"-c", config_path});
        // The start event, and the rules' events after the initial load, then quiet.
        std::size_t seen = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                const auto now = queued_event_uids().size();
                const bool settled = now > 1 && now == seen;
                seen = now;
                return settled;
            },
            20s));
        queued = read_queued_event_uids();
        agent.signal(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, agent.wait_for_exit(5s));
    }
    ASSERT_GE(queued.size(), 2u);
    EXPECT_TRUE(m_monitor.accepted_events().empty());

    m_monitor.clear_script();
    child_process restarted(m_program, {"-c", config_path});
    ASSERT_TRUE(wait_until(
        [&] {
            const auto delivered = event_uids(m_monitor.accepted_events());
            return std::all_of(queued.begin(), queued.end(), [&](const std::string& uid) {
                return std::find(delivered.begin(), delivered.end(), uid) != delivered.end();
            });
        },
        delivery_wait));
    // Every one of them, in the order they were queued.
    const auto delivered = event_uids(m_monitor.accepted_events());
    std::vector<std::size_t> positions;
    for (const auto& uid : queued) {
        positions.push_back(static_cast<std::size_t>(std::find(delivered.begin(), delivered.end(), uid) -
                                                     delivered.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(queued.front(), delivered.front());

    restarted.signal(SIGTERM);
    EXPECT_EQ(0, restarted.wait_for_exit(stop_bound));
}

// The application in this process, with the queue-size check every second instead
// of every 30 seconds, so that the switch is seen at once.
TEST_F(agent_end_to_end_test, full_queues_switch_to_send_to_server_only_and_back) {
    syslog_capture syslog;
    auto json = stand_in_config();
    // One package takes enough filler off the queue to end the mode.
    json["monitor_server"]["events_package_size"] = 250;
    json["monitor_server"]["timeout"] = 30;
    auto cfg = make_config(json);
    application app(cfg, m_stop, application::mode_periods{1s, 1s});
    // Every environment of this process shares the queue database opened first.
    auto& queues = sqlite::get_queues_database(cfg.system_queuesdbfile);
    const auto table_size = [&](const char* table) {
        return static_cast<std::int64_t>(sqlite::calculate_table_size(table, queues).value);
    };
    const auto queues_size = [&] { return table_size("events") + table_size("updates"); };

    auto running = std::async(std::launch::async, [&] { return app.run(); });
    // In normal run once the initial load asked for the companies.
    ASSERT_TRUE(m_local.wait_for_requests(1, 20s, standins::local_server::companies_path));

    // Past the upper bound in one transaction: 2,200 events of 50,000 bytes.
    {
        auto database = queues.lock();
        SQLite::Transaction transaction(*database);
        SQLite::Statement insert(*database, "INSERT INTO \"events\" (\"value\") VALUES (?);");
        const std::string filler = R"({"filler":")" + std::string(50000, 'x') + R"("})";
        for (int i = 0; i < 2200; ++i) {
            insert.bind(1, filler);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    const auto filled = queues_size();
    EXPECT_GT(filled, 104857600);

    const auto info_with = [&](const std::string& text) {
        const auto lines = syslog.lines(LOG_INFO);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(wait_until([&] { return info_with("switching to send-to-server-only mode"); }, 10s));
    // That mode only delivers: one package drains the filler below the lower bound,
    // and normal run comes back, with a new initial load.
    m_local.clear_records();
    ASSERT_TRUE(wait_until([&] { return info_with("switching back to normal run"); }, delivery_wait));
    EXPECT_GE(m_monitor.accepted_events().size(), 250u);
    EXPECT_LT(queues_size(), 99614720);
    EXPECT_TRUE(m_local.wait_for_requests(1, 20s, standins::local_server::companies_path));

    m_stop = true;
    ASSERT_EQ(std::future_status::ready, running.wait_for(stop_bound));
    EXPECT_EQ(0, running.get());
    // The filler left behind is no business of the other tests.
    auto database = queues.lock();
    database->exec("DELETE FROM \"events\" WHERE \"value\" LIKE '{\"filler\":%';");
}

} // namespace
} // namespace orv::test
