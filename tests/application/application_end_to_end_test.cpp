// The daemon (or, for the mode switch, the application in this process) against
// the stand-ins of the local server, the message proxy and the monitor server.

#include "application/application.h"
#include "clients/config.h"

#include "sqlite/calculate_table_size.h"
#include "sqlite/queues_database.h"
#include "utils/json.h"

#include "support/daemon_harness.h"
#include "support/parsed_config.h"
#include "support/syslog_capture.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <syslog.h>
#include <vector>

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ms = standins::monitor_server;

// Login and delivery every 0.2 s (the harness's periods): the first delivery
// comes well within a second; a generous bound for a loaded machine.
constexpr std::chrono::seconds delivery_wait{45};
// The main loop within a second, the delivery worker within its 5-second check
// and its last attempt.
constexpr std::chrono::seconds stop_bound{3};

class agent_end_to_end_test : public ::testing::Test {
protected:
    static std::vector<std::string> event_uids(const std::vector<Json::Value>& events) {
        std::vector<std::string> uids;
        for (const auto& event : events) {
            uids.push_back(event["uid"].asString());
        }
        return uids;
    }

    // The events queued in the daemon's queue database, oldest first, read on a
    // connection of our own; none while the daemon has not created the queue yet
    // or holds a lock.
    std::vector<std::string> queued_event_uids() {
        try {
            return read_queued_event_uids();
        } catch (const SQLite::Exception&) {
            return {};
        }
    }
    std::vector<std::string> read_queued_event_uids() {
        std::vector<std::string> uids;
        for (const auto& text : m_daemon.queued("events")) {
            uids.push_back(utils::json_parse(text)["uid"].asString());
        }
        return uids;
    }

    static constexpr const char* agent_uid = "agent-e2e-1";
    daemon_harness m_daemon{agent_program::daemon, Json::Value(), agent_uid};
    std::atomic<bool> m_stop{false};
};

TEST_F(agent_end_to_end_test, monitor_server_receives_login_snapshots_and_wanted_notifications) {
    m_daemon.start();
    ASSERT_TRUE(wait_until([&] { return m_daemon.proxy->subscriptions("#notify") > 0; }, 20s));

    // An anchor rename that names another agent, a kind the monitor server does not
    // want, and a user's access, which goes to the users' operation.
    m_daemon.proxy->publish_notify(utils::json_parse(
        R"({"object":"WIN_ANCHOR","action":"updated","server_uid":"someone-else",)"
        R"json("plist":{"uid":"anc-04","name":"Aisle 2 north (moved)","type":"ANCHOR",)json"
        R"("position":{"sublocation_uid":"sub-wh-ground"},"node":{"mac_address":"00A1B2C30004","responsive":true}}})"));
    m_daemon.proxy->publish_notify(utils::json_parse(R"({"object":"NODE","action":"updated","plist":{"uid":"node-01"}})"));
    m_daemon.proxy->publish_notify(
        utils::json_parse(R"({"object":"PROJECT_USER_ACCESS","action":"created","plist":{"uid":"user-7"}})"));
    ASSERT_TRUE(m_daemon.monitor->wait_for_accepted(1, delivery_wait, ms::users_notify_path));

    const auto logins = m_daemon.monitor->accepted(ms::login_path);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(agent_uid, logins[0].json["server_uid"].asString());

    // The updates, one request each, in the order they were queued: the snapshots of
    // the initial load in list order, then the notifications.
    std::vector<std::string> updates;
    for (const auto& record : m_daemon.monitor->accepted()) {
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
    EXPECT_EQ("Aisle 2 north (moved)", m_daemon.redis_db("HGET anchors:anc-04:data name"));
    // The agent's start event, with its uid, in the same delivery after the updates.
    ASSERT_TRUE(m_daemon.monitor->wait_for_accepted(1, 5s, ms::events_path));
    const auto events = m_daemon.monitor->accepted_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("AGENT_HAS_STARTED", events[0]["type"].asString());
    EXPECT_EQ(agent_uid, events[0]["server_uid"].asString());

    EXPECT_EQ(0, m_daemon.stop(stop_bound).exit_code);
}

TEST_F(agent_end_to_end_test, events_queued_at_a_kill_are_delivered_after_the_restart) {
    // The monitor server refuses every event package: the events stay queued.
    m_daemon.monitor->script({ms::events_path, 500, 0ms, false, -1});
    m_daemon.start();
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
    const auto queued = read_queued_event_uids();
    ASSERT_EQ(128 + SIGKILL, m_daemon.kill());
    ASSERT_GE(queued.size(), 2u);
    EXPECT_TRUE(m_daemon.monitor->accepted_events().empty());

    m_daemon.monitor->clear_script();
    m_daemon.start();
    ASSERT_TRUE(wait_until(
        [&] {
            const auto delivered = event_uids(m_daemon.monitor->accepted_events());
            return std::all_of(queued.begin(), queued.end(), [&](const std::string& uid) {
                return std::find(delivered.begin(), delivered.end(), uid) != delivered.end();
            });
        },
        delivery_wait));
    // Every one of them, in the order they were queued.
    const auto delivered = event_uids(m_daemon.monitor->accepted_events());
    std::vector<std::size_t> positions;
    for (const auto& uid : queued) {
        positions.push_back(static_cast<std::size_t>(std::find(delivered.begin(), delivered.end(), uid) -
                                                     delivered.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(queued.front(), delivered.front());

    EXPECT_EQ(0, m_daemon.stop(stop_bound).exit_code);
}

// The application in this process, with the queue-size check every second instead
// of every 30 seconds, so that the switch is seen at once.
TEST_F(agent_end_to_end_test, full_queues_switch_to_send_to_server_only_and_back) {
    syslog_capture syslog;
    auto json = m_daemon.config;
    // One package takes enough filler off the queue to end the mode.
    json["monitor_server"]["events_package_size"] = 250;
    json["monitor_server"]["timeout"] = 30;
    // The queue-size check (every second) comes before the first login: a
    // delivery in normal run, or the last one of its link when the mode ends,
    // would already take the queues below the upper bound.
    json["monitor_server"]["login_period"] = 3;
    json["monitor_server"]["delivery_period"] = 1;
    auto cfg = parse_agent_config(json);
    application app(cfg, m_stop, application::mode_periods{1s, 1s});
    // Every environment of this process shares the queue database opened first.
    auto& queues = sqlite::get_queues_database(cfg.system_queuesdbfile);
    const auto table_size = [&](const char* table) {
        return static_cast<std::int64_t>(sqlite::calculate_table_size(table, queues).value);
    };
    const auto queues_size = [&] { return table_size("events") + table_size("updates"); };

    auto running = std::async(std::launch::async, [&] { return app.run(); });
    // A failed assertion below still ends the application before `running` waits for it.
    const std::shared_ptr<void> stop_at_exit(nullptr, [this](void*) { m_stop = true; });
    // In normal run once the initial load asked for the companies.
    ASSERT_TRUE(m_daemon.local_server->wait_for_requests(1, 20s, standins::local_server::companies_path));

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
    m_daemon.local_server->clear_records();
    ASSERT_TRUE(wait_until([&] { return info_with("switching back to normal run"); }, delivery_wait));
    EXPECT_GE(m_daemon.monitor->accepted_events().size(), 250u);
    EXPECT_LT(queues_size(), 99614720);
    EXPECT_TRUE(m_daemon.local_server->wait_for_requests(1, 20s, standins::local_server::companies_path));

    m_stop = true;
    ASSERT_EQ(std::future_status::ready, running.wait_for(stop_bound));
    EXPECT_EQ(0, running.get());
    // The filler left behind is no business of the other tests.
    auto database = queues.lock();
    database->exec("DELETE FROM \"events\" WHERE \"value\" LIKE '{\"filler\":%';");
}

} // namespace
} // namespace orv::test
