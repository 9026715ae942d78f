#include "end_to_end_fixture.h"

#include "metrics/exposition_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Anchor events name the anchor, its place in the site and its node.
void expect_anchor_event(const Json::Value& event, const std::string& state) {
    EXPECT_EQ("WIN", event["subject"].asString());
    EXPECT_EQ(small_site::anchor, event["subject_uid"].asString());
    EXPECT_EQ(small_site::sublocation, event["sublocation_uid"].asString());
    EXPECT_EQ(small_site::project, event["project_uid"].asString());
    EXPECT_EQ(small_site::company, event["company_uid"].asString());
    EXPECT_EQ(small_site::anchor_mac, event["data"]["mac"].asString());
    EXPECT_EQ("WARNING", event["level"].asString());
    EXPECT_EQ(state, event["state"].asString());
}

// Neither rule waits for the warm-up after the agent's start or the announce.
TEST_F(end_to_end_test, announces_of_an_anchor_report_reboots_and_two_within_a_minute_a_frequent_reboot) {
    const std::string record = "anchors:" + std::string(small_site::anchor) + ":FREQUENT_REBOOT:data";
    const std::int64_t first = now_ms() - 30000;
    const std::int64_t second = first + 30000;
    start_agent();

    // The first announce only stores its time: no frequent reboot, no alarm list.
    notify(stamped(radio_message("NA", small_site::anchor_mac, false), first));
    const std::string first_stored = std::to_string(first / 1000) + " " + std::to_string(first % 1000) + " ";
    ASSERT_TRUE(wait_until([&] { return hget(record, "last_anounce_time").rfind(first_stored, 0) == 0; },
                           std::chrono::seconds(10)))
        << hget(record, "last_anounce_time");
    EXPECT_NE("true", hget(record, "raised"));

    notify(stamped(radio_message("NA", small_site::anchor_mac, false), second));
    ASSERT_TRUE(wait_for_events("ANCHOR_REBOOT", 2)) << received();
    ASSERT_TRUE(wait_for_events("FREQUENT_REBOOT", 1)) << received();

    // A one-shot send per announce ("CLEAR": the severity is not INFO), each with its own uid.
    const auto reboots = events("ANCHOR_REBOOT");
    ASSERT_EQ(2u, reboots.size()) << received();
    for (const auto& reboot : reboots) {
        expect_anchor_event(reboot, "CLEAR");
    }
    EXPECT_NE(reboots[0]["uid"], reboots[1]["uid"]);
    EXPECT_LT(reboots[0]["timestamp"].asString(), reboots[1]["timestamp"].asString());
    const auto frequent = events("FREQUENT_REBOOT");
    ASSERT_EQ(1u, frequent.size()) << received();
    expect_anchor_event(frequent[0], "SET");
    EXPECT_EQ(reboots[1]["timestamp"], frequent[0]["timestamp"]);
    EXPECT_EQ("true", hget(record, "raised"));
    EXPECT_EQ(frequent[0]["uid"].asString(), hget(record, "id"));

    // The anchor's alarm list, put to the local server when the event was raised
    // (right after the event was queued).
    ASSERT_TRUE(m_daemon.local_server->wait_for_shm_status_puts(1, std::chrono::seconds(10)));
    const auto puts = m_daemon.local_server->shm_status_puts();
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ(small_site::anchor, puts[0].anchor_uid);
    EXPECT_THAT(puts[0].alarms, ::testing::ElementsAre("FREQUENT_REBOOT"));
}

// Announces whose writes Redis refused change nothing and raise nothing: once
// writes are stored again the rules judge what Redis holds, and the frequent
// reboot is raised once, under the uid its record keeps.
TEST_F(end_to_end_test, announces_whose_writes_redis_refused_raise_nothing) {
    const std::string record = "anchors:" + std::string(small_site::anchor) + ":FREQUENT_REBOOT:data";
    const std::int64_t first = now_ms() - 60000;
    serve_metrics();
    start_agent();

    // The agent counts the notifications whose writes Redis refused: each announce
    // is handled once the count grows (Redis's own count of refusals would also
    // grow for writes of the rules' timers).
    const auto refusals = [&] {
        return metrics::sample(scrape_metrics(), R"(zenk_agent_notifications_rejected_total{reason="redis_refused"})")
            .value_or(0);
    };
    m_daemon.redis->command("CONFIG SET min-replicas-to-write 1");
    for (int i = 0; i < 2; ++i) {
        const double before = refusals();
        notify(stamped(radio_message("NA", small_site::anchor_mac, false), first + i * 10000));
        ASSERT_TRUE(wait_until([&] { return refusals() > before; }, std::chrono::seconds(10))) << daemon_state();
    }
    m_daemon.redis->command("CONFIG SET min-replicas-to-write 0");
    EXPECT_EQ("", hget(record, "last_anounce_time"));

    const std::int64_t last = first + 50000;
    notify(stamped(radio_message("NA", small_site::anchor_mac, false), first + 40000));
    notify(stamped(radio_message("NA", small_site::anchor_mac, false), last));
    ASSERT_TRUE(wait_for_events("FREQUENT_REBOOT", 1)) << received();
    ASSERT_TRUE(wait_for_events("ANCHOR_REBOOT", 2)) << received();
    // Delivered in order: nothing queued before the last reboot is still to come.
    const auto reboots = events("ANCHOR_REBOOT");
    ASSERT_EQ(2u, reboots.size()) << received();
    EXPECT_EQ(reboots[1]["timestamp"], events("FREQUENT_REBOOT")[0]["timestamp"]);
    const auto frequent = events("FREQUENT_REBOOT");
    ASSERT_EQ(1u, frequent.size()) << received();
    EXPECT_EQ("true", hget(record, "raised"));
    EXPECT_EQ(frequent[0]["uid"].asString(), hget(record, "id"));
    // The alarm list was put once, for the raise Redis stored.
    ASSERT_TRUE(m_daemon.local_server->wait_for_shm_status_puts(1, std::chrono::seconds(10))) << daemon_state();
    const auto puts = m_daemon.local_server->shm_status_puts();
    ASSERT_EQ(1u, puts.size());
    EXPECT_THAT(puts[0].alarms, ::testing::ElementsAre("FREQUENT_REBOOT"));
}

// The local server refuses the anchor's alarm list until the agent stops, and
// nothing changes the list afterwards: the next start puts it all the same, and
// once it is accepted the anchor leaves Redis's list of unaccepted ones.
TEST_F(end_to_end_test, an_alarm_list_not_accepted_before_a_stop_is_put_at_the_next_start) {
    const std::string path = std::string(standins::local_server::shm_status_path) + small_site::anchor;
    const std::string unaccepted = "anchors:set_shm_status_unaccepted";
    standins::local_server::scripted_answer refuse;
    refuse.path = path;
    refuse.status = 503;
    refuse.times = -1;
    m_daemon.local_server->script(refuse);
    start_agent();

    const std::int64_t first = now_ms() - 30000;
    notify(stamped(radio_message("NA", small_site::anchor_mac, false), first));
    notify(stamped(radio_message("NA", small_site::anchor_mac, false), first + 30000));
    ASSERT_TRUE(wait_for_events("FREQUENT_REBOOT", 1)) << received();
    ASSERT_TRUE(m_daemon.local_server->wait_for_requests(1, std::chrono::seconds(10), path));
    stop_agent();
    EXPECT_EQ(small_site::anchor, m_daemon.redis_db("SMEMBERS %s", unaccepted));

    m_daemon.local_server->clear_script();
    m_daemon.local_server->clear_records();
    start_agent();
    ASSERT_TRUE(m_daemon.local_server->wait_for_shm_status_puts(1, std::chrono::seconds(10))) << daemon_state();
    EXPECT_EQ(m_daemon.local_server->alarms(small_site::anchor), std::vector<std::string>{"FREQUENT_REBOOT"});
    // Taken off at the retry timer's next tick (every half second here).
    EXPECT_TRUE(wait_until([&] { return m_daemon.redis_db("SCARD %s", unaccepted) == "0"; },
                           std::chrono::seconds(10)));
    stop_agent();
}

} // namespace
} // namespace orv::test
