#include "end_to_end_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The rules below judge without a warm-up, so they answer at once after the start.

TEST_F(end_to_end_test, the_only_bridge_of_a_site_unresponsive_disconnects_it_until_it_responds_again) {
    const std::string record = "sublocations:" + std::string(small_site::sublocation) + ":SITE_DISCONNECTED:data";
    start_agent();
    notify(anchor_update(small_site::bridge, "BRIDGE", small_site::bridge_mac, false));
    ASSERT_TRUE(wait_until([&] { return hget(record, "raised") == "true"; }, std::chrono::seconds(10)));
    notify(anchor_update(small_site::bridge, "BRIDGE", small_site::bridge_mac, true));
    ASSERT_TRUE(wait_for_events("SITE_DISCONNECTED", 2)) << received();

    const auto site_events = events("SITE_DISCONNECTED");
    ASSERT_EQ(2u, site_events.size()) << received();
    for (const auto& event : site_events) {
        EXPECT_EQ("SITE", event["subject"].asString());
        EXPECT_EQ(small_site::sublocation, event["subject_uid"].asString());
        EXPECT_EQ(small_site::sublocation, event["sublocation_uid"].asString());
        EXPECT_EQ(small_site::project, event["project_uid"].asString());
        EXPECT_EQ(small_site::company, event["company_uid"].asString());
        EXPECT_EQ("EMERGENCY", event["level"].asString());
    }
    EXPECT_EQ("SET", site_events[0]["state"].asString());
    EXPECT_EQ("CLEAR", site_events[1]["state"].asString());
    EXPECT_EQ(site_events[0]["uid"], site_events[1]["uid"]);
    EXPECT_EQ("false", hget(record, "raised"));
    // A single unresponsive report is not yet an unresponsive node.
    EXPECT_TRUE(events("UNRESPONSIVE_NODE").empty()) << received();
}

TEST_F(end_to_end_test, a_heartbeat_with_a_low_battery_raises_the_low_battery_event_of_its_anchor) {
    const std::string record = "anchors:" + std::string(small_site::anchor) + ":DEVICE_LOW_BATTERY:data";
    start_agent();
    notify(radio_message("HB", small_site::anchor_mac, true));
    ASSERT_TRUE(wait_until([&] { return hget(record, "raised") == "true"; }, std::chrono::seconds(10)));
    const std::string raised_uid = hget(record, "id");
    // The alarm list is put right after the record is raised.
    ASSERT_TRUE(wait_until([&] { return m_daemon.local_server->alarms(small_site::anchor).has_value(); },
                           std::chrono::seconds(10)));
    EXPECT_THAT(*m_daemon.local_server->alarms(small_site::anchor), ::testing::ElementsAre("DEVICE_LOW_BATTERY"));
    // A heartbeat without the flag (and no battery value at all) ends it.
    notify(radio_message("HB", small_site::anchor_mac, false));
    ASSERT_TRUE(wait_for_events("DEVICE_LOW_BATTERY", 2)) << received();

    const auto low = events("DEVICE_LOW_BATTERY");
    ASSERT_EQ(2u, low.size()) << received();
    for (const auto& event : low) {
        EXPECT_EQ("WIN", event["subject"].asString());
        EXPECT_EQ(small_site::anchor, event["subject_uid"].asString());
        EXPECT_EQ(small_site::anchor_mac, event["data"]["mac"].asString());
        EXPECT_EQ("WARNING", event["level"].asString());
        EXPECT_EQ(raised_uid, event["uid"].asString());
    }
    EXPECT_EQ("SET", low[0]["state"].asString());
    EXPECT_EQ("CLEAR", low[1]["state"].asString());
    EXPECT_EQ("false", hget(record, "raised"));
    // The emptied list follows the clear (it is put after the event is queued).
    EXPECT_TRUE(wait_until(
        [&] {
            const auto alarms = m_daemon.local_server->alarms(small_site::anchor);
            return alarms && alarms->empty();
        },
        std::chrono::seconds(10)));
}

// The local server refuses the first alarm list: the daemon puts the anchor's
// current list again at its next retry (every 0.5 s here), and no more once accepted.
TEST_F(end_to_end_test, an_alarm_list_the_local_server_refused_is_put_again_until_accepted) {
    standins::local_server::scripted_answer refuse;
    refuse.path = std::string(standins::local_server::shm_status_path) + small_site::anchor;
    refuse.status = 500;
    m_daemon.local_server->script(refuse);
    start_agent();
    notify(radio_message("HB", small_site::anchor_mac, true));

    const auto put_requests = [&] {
        std::vector<standins::http_record> found;
        for (const auto& request : m_daemon.local_server->requests()) {
            if (request.method == "PUT") {
                found.push_back(request);
            }
        }
        return found;
    };
    const auto listed = [&] {
        std::string text = daemon_state() + "; alarm lists put:";
        for (const auto& request : put_requests()) {
            text += "\n  " + request.to_json_line();
        }
        return text;
    };
    // Only accepted lists count as put.
    ASSERT_TRUE(m_daemon.local_server->wait_for_shm_status_puts(1, std::chrono::seconds(25))) << listed();
    EXPECT_THAT(m_daemon.local_server->alarms(small_site::anchor),
                ::testing::Optional(::testing::ElementsAre("DEVICE_LOW_BATTERY")));
    auto puts = put_requests();
    ASSERT_EQ(2u, puts.size()) << listed();
    EXPECT_EQ(500, puts[0].status);
    EXPECT_EQ(200, puts[1].status);
    EXPECT_EQ(puts[0].body, puts[1].body);
    EXPECT_LE(puts[1].time_ms - puts[0].time_ms, 11000) << listed();
    // Accepted: no further retry, over six retry periods of the harness (0.5 s).
    EXPECT_FALSE(m_daemon.local_server->wait_for_requests(
        3, std::chrono::seconds(3), std::string(standins::local_server::shm_status_path) + small_site::anchor))
        << listed();
}

TEST_F(end_to_end_test, battery_reports_of_80_76_and_74_percent_send_the_battery_level_twice) {
    start_agent();
    for (const auto& [pr, mv] : {std::pair{80, 3900}, std::pair{76, 3850}, std::pair{74, 3820}}) {
        Json::Value message;
        message["mac"] = small_site::anchor_mac;
        message["plist"]["bat"]["pr"] = pr;
        message["plist"]["bat"]["mv"] = mv;
        param_p(message);
    }
    ASSERT_TRUE(wait_for_events("BATTERY_LEVEL", 2)) << received();

    // 76 is within 5 points of 80; 74 is not. The messages are processed in order,
    // so the 76 % report was judged before the 74 % event could be delivered.
    const auto levels = events("BATTERY_LEVEL");
    ASSERT_EQ(2u, levels.size()) << received();
    const std::pair<int, int> expected[] = {{80, 3900}, {74, 3820}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("WIN", levels[i]["subject"].asString());
        EXPECT_EQ(small_site::anchor, levels[i]["subject_uid"].asString());
        EXPECT_EQ("INFO", levels[i]["level"].asString());
        EXPECT_EQ("SET", levels[i]["state"].asString());
        EXPECT_EQ(expected[i].first, levels[i]["data"]["pr"].asInt());
        EXPECT_EQ(expected[i].second, levels[i]["data"]["mv"].asInt());
    }
    EXPECT_NE(levels[0]["uid"], levels[1]["uid"]);
    // An optional integer is stored with a trailing blank.
    EXPECT_EQ("74 ", hget("anchors:" + std::string(small_site::anchor) + ":BATTERY_LEVEL:data", "pr"));
}

} // namespace
} // namespace orv::test
