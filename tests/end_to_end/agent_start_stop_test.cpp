#include "end_to_end_fixture.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Server events carry the agent uid as subject and data only.
void expect_server_event(const Json::Value& event, const std::string& agent) {
    EXPECT_EQ("SERVER", event["subject"].asString());
    EXPECT_EQ(agent, event["server_uid"].asString());
    EXPECT_EQ(agent, event["subject_uid"].asString());
    EXPECT_EQ("INFO", event["level"].asString());
    EXPECT_EQ("SET", event["state"].asString());
    EXPECT_EQ(22u, event["uid"].asString().size());
}

TEST_F(end_to_end_test, a_clean_stop_and_a_new_start_report_the_stop_and_the_start_that_ends_it) {
    start_agent();
    ASSERT_TRUE(wait_for_events("AGENT_HAS_STARTED", 1)) << received();
    const auto first_start = events("AGENT_HAS_STARTED").front();
    expect_server_event(first_start, agent_uid);
    EXPECT_TRUE(events("AGENT_HAS_STOPPED").empty()) << received();

    stop_agent();
    EXPECT_EQ("true", hget("server:AGENT_HAS_STOPPED:data", "raised"));
    start_agent();
    ASSERT_TRUE(wait_for_events("AGENT_HAS_STARTED", 2)) << received();

    // Stop, then start: the new start carries the uid of the stop it ends.
    const auto stops = events("AGENT_HAS_STOPPED");
    const auto starts = events("AGENT_HAS_STARTED");
    ASSERT_EQ(1u, stops.size()) << received();
    ASSERT_EQ(2u, starts.size()) << received();
    expect_server_event(stops[0], agent_uid);
    expect_server_event(starts[1], agent_uid);
    EXPECT_EQ(stops[0]["uid"], starts[1]["uid"]);
    EXPECT_NE(first_start["uid"], stops[0]["uid"]);
    EXPECT_LE(first_start["timestamp"].asString(), stops[0]["timestamp"].asString());
    EXPECT_LE(stops[0]["timestamp"].asString(), starts[1]["timestamp"].asString());
    std::vector<std::string> order;
    for (const auto& event : m_daemon.monitor->accepted_events()) {
        const auto type = event["type"].asString();
        if (type == "AGENT_HAS_STARTED" || type == "AGENT_HAS_STOPPED") {
            order.push_back(type);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"AGENT_HAS_STARTED", "AGENT_HAS_STOPPED", "AGENT_HAS_STARTED"}), order);
    // The stop record was ended by the start, whose record holds the stop's uid.
    EXPECT_EQ("false", hget("server:AGENT_HAS_STOPPED:data", "raised"));
    EXPECT_EQ(stops[0]["uid"].asString(), hget("server:AGENT_HAS_STARTED:data", "id"));
}

// Killed before its first delivery: the start event waits in the queue database
// and goes out with the next run's; no stop event is made up for the kill.
TEST_F(end_to_end_test, a_killed_agent_sends_no_stop_and_its_queued_start_goes_out_with_the_next_run) {
    start_agent();
    ASSERT_TRUE(wait_until([&] { return hget("server:AGENT_HAS_STARTED:data", "raised") == "true"; },
                           std::chrono::seconds(10)));
    const std::string first_uid = hget("server:AGENT_HAS_STARTED:data", "id");
    ASSERT_TRUE(m_daemon.monitor->accepted_events().empty()) << "delivered before the kill: " << received();
    kill_agent();

    start_agent();
    ASSERT_TRUE(wait_for_events("AGENT_HAS_STARTED", 2)) << received();
    const auto starts = events("AGENT_HAS_STARTED");
    ASSERT_EQ(2u, starts.size()) << received();
    for (const auto& start : starts) {
        expect_server_event(start, agent_uid);
    }
    // Both starts have fresh uids: no stop was raised for the second to end.
    EXPECT_EQ(first_uid, starts[0]["uid"].asString());
    EXPECT_NE(starts[0]["uid"], starts[1]["uid"]);
    EXPECT_LT(starts[0]["timestamp"].asString(), starts[1]["timestamp"].asString());
    EXPECT_TRUE(events("AGENT_HAS_STOPPED").empty()) << received();
    EXPECT_NE("true", hget("server:AGENT_HAS_STOPPED:data", "raised"));
}

} // namespace
} // namespace orv::test
