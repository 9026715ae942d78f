/*
 * Tests the bridge-link latency rule. Every 300 seconds it asks each responsive bridge for its
 * network reply through the real message sender, and a 10-second retry timer asks again, up to
 * five requests. If no answer comes within 2000 ms of the latest request, the cycle raises a
 * CRITICAL event with the latency; a timely answer ends the cycle and clears it. The recording
 * loop lets each test fire the check timer and the latest retry timer at chosen times. reply()
 * fakes the bridge's answer by writing nwk_rpl relative to the record's send time and then
 * announcing an anchor update.
 */
#include "events/win/bridge_link_high_latency.h"

#include "win_link/win_message_sender_impl.h"

#include "rule_context_fixture.h"
#include "standins/message_proxy.h"
#include "support/recording_events_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using events::bridge_link_high_latency_record;
using lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string bridge_mac = "0123456789AB";
const std::string raised_prefix = "set WIN b1 BRIDGE_LINK_HIGH_LATENCY CRITICAL ";
const std::string cleared_line = "clear WIN b1 BRIDGE_LINK_HIGH_LATENCY CRITICAL";
// Parameter 50 (0x32) of the node 0123456789AB.
const std::string request_text = "#win 080E000004000E3200012345FFFE6789AB";

// The rule on a recording loop, so that its timers fire when a test says;
// its requests go through the real message sender to the stand-in proxy.
// Site s1 has the bridge b1 and the anchor a1, both responsive.
class bridge_link_high_latency_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        make_site();
        add_anchor("b1", "BRIDGE", bridge_mac);
        add_anchor("a1", "ANCHOR", "0123456789AC");
        // The sender writes to the proxy's input endpoint, so the requests the rule makes can be
        // read back from the proxy.
        m_sender = std::make_unique<win_message_sender_impl>(m_proxy.input_endpoint(), m_logger);
        // Built after the site exists; its constructor makes the check timer, which is the loop's
        // first timer.
        m_rule = std::make_unique<events::bridge_link_high_latency>(context(), m_distributor, *m_sender,
                                                                    m_synchronizer, m_loop, m_logger);
    }
    void TearDown() override {
        // Destroys the rule before the fixture's teardown runs; the members themselves are
        // destroyed only after TearDown returns.
        m_rule.reset();
        rule_context_fixture::TearDown();
    }

    // The first timer the loop recorded, made when the rule was built.
    recording_events_loop::timer_state& check_timer() { return *m_loop.timers().at(0); }
    // The latest retry timer; nothing when none was made or it was destroyed.
    recording_events_loop::timer_state* retry_timer() {
        const auto& timers = m_loop.timers();
        // Fewer than two timers means only the check timer exists.
        if (timers.size() < 2 || !timers.back()->alive) {
            return nullptr;
        }
        return timers.back().get();
    }

    void check(double seconds) { ASSERT_TRUE(recording_events_loop::fire(check_timer(), at(seconds))); }
    void retry(double seconds) {
        auto* timer = retry_timer();
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(recording_events_loop::fire(*timer, at(seconds)));
    }

    bridge_link_high_latency_record bridge_record() { return record<bridge_link_high_latency_record>("b1"); }

    // The bridge's node reports its network reply `latency_ms` after the
    // latest request, and the anchor update announces it.
    void reply(std::int64_t latency_ms, double seconds) {
        // The answer time is measured from the record's latest send time, so a given latency means
        // the same whichever request it answers.
        const auto send = bridge_record().get_send_time();
        node(bridge_mac).get_parameters().set_nwk_rpl(send + std::chrono::milliseconds(latency_ms));
        m_rule->on_anchor_update_after(anchor("b1"), at(seconds));
    }

    // Waits until the stand-in proxy has received `n` requests in all and
    // checks that each asked the bridge for its network reply.
    void expect_requests(std::size_t n) {
        // The proxy receives requests on its own, so this waits up to 5 seconds and prints the
        // count on a timeout.
        ASSERT_TRUE(m_proxy.wait_for_requests(n, 5s)) << m_proxy.requests().size() << " requests";
        const auto requests = m_proxy.requests();
        EXPECT_EQ(requests.size(), n);
        for (const auto& request : requests) {
            EXPECT_EQ(request.text, request_text);
        }
    }

    // Declared before the sender and the rule, so they are destroyed after both.
    standins::message_proxy m_proxy;
    recording_events_loop m_loop;
    std::unique_ptr<win_message_sender_impl> m_sender;
    std::unique_ptr<events::bridge_link_high_latency> m_rule;
};

TEST_F(bridge_link_high_latency_test, checks_every_five_minutes_and_stops_its_timers_when_destroyed) {
    ASSERT_EQ(m_loop.timers().size(), 1u);
    EXPECT_EQ(check_timer().period, std::chrono::seconds(300));
    EXPECT_TRUE(check_timer().running);

    // The first check makes the retry timer.
    check(300);
    ASSERT_NE(retry_timer(), nullptr);
    EXPECT_EQ(retry_timer()->period, std::chrono::seconds(10));
    EXPECT_TRUE(retry_timer()->running);

    // Holds the timer state itself so its alive flag can still be read after the rule is
    // destroyed.
    auto retry_state = m_loop.timers().back();
    m_rule.reset();
    EXPECT_FALSE(check_timer().alive);
    EXPECT_FALSE(retry_state->alive);
}

TEST_F(bridge_link_high_latency_test, a_bridge_answering_within_2_seconds_never_raises) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Checks fall at 300 and 600 s with one bridge request each, so the proxy's total is 1,
        // then 2.
        const double c = 300.0 * (cycle + 1);
        check(c);
        // Only bridges are asked.
        expect_requests(static_cast<std::size_t>(cycle + 1));
        EXPECT_EQ(bridge_record().get_number_of_sends(), 1);
        EXPECT_EQ(record<bridge_link_high_latency_record>("a1").get_number_of_sends(), 0);

        // 1900 ms is within 2000 ms, so the bridge leaves the cycle and its send count drops to 0.
        reply(1900, c + 2);
        EXPECT_EQ(bridge_record().get_number_of_sends(), 0);
        // Nobody waits any more: the first retry tick ends the retry timer.
        retry(c + 10);
        EXPECT_EQ(retry_timer(), nullptr);
    }
    expect_requests(2);
    EXPECT_TRUE(sent().empty());
}

// Every request of a cycle is answered late, or never.
struct late_case {
    const char* name;
    bool answers;
    std::int64_t latency_ms; // of every answer
    std::int64_t reported_ms;
};

void PrintTo(const late_case& c, std::ostream* out) { *out << c.name; }

class bridge_link_high_latency_late : public bridge_link_high_latency_test,
                                      public ::testing::WithParamInterface<late_case> {};

TEST_P(bridge_link_high_latency_late, raises_after_five_requests_ten_seconds_apart) {
    const auto& c = GetParam();
    check(300);
    for (int tick = 1; tick <= 4; ++tick) {
        if (c.answers) {
            // Each answer comes 5 s after a request and 5 s before the next tick, late by
            // latency_ms from that request.
            reply(c.latency_ms, 300 + 10 * tick - 5);
        } else {
            m_rule->on_anchor_update_after(anchor("b1"), at(300 + 10 * tick - 5)); // an unrelated update
        }
        EXPECT_EQ(bridge_record().get_number_of_sends(), tick);
        // Each tick sends one more request: the check made the first at 300 s, and the ticks at
        // 310 to 340 s make the second to fifth.
        retry(300 + 10 * tick);
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_EQ(bridge_record().get_number_of_sends(), 5);
    if (c.answers) {
        reply(c.latency_ms, 345);
    }
    expect_requests(5);

    // The tick after the fifth request judges the cycle and raises with the latency; the
    // never-answering case reports 10000 ms.
    retry(350);
    EXPECT_EQ(take_sent(), lines{raised_prefix + "The latency is " + std::to_string(c.reported_ms) +
                                 " milliseconds"});
    EXPECT_EQ(bridge_record().get_number_of_sends(), 0);
    EXPECT_EQ(retry_timer(), nullptr);

    // A later failed cycle sends nothing more; a timely answer clears.
    check(600);
    for (int tick = 1; tick <= 5; ++tick) {
        retry(600 + 10 * tick);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(bridge_record().is_raised());
    check(900);
    // 1500 ms is timely, so the reply itself clears the raised event.
    reply(1500, 901);
    EXPECT_EQ(sent(), lines{cleared_line});
    // The clear carries an empty message.
    EXPECT_EQ(m_distributor.calls.at(0).message, "");
}

INSTANTIATE_TEST_SUITE_P(cases, bridge_link_high_latency_late,
                         ::testing::Values(late_case{"answers_after_2500_ms", true, 2500, 2500},
                                           late_case{"answers_after_2001_ms", true, 2001, 2001},
                                           late_case{"never_answers", false, 0, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(bridge_link_high_latency_test, an_answer_within_2_seconds_at_the_last_request_still_counts) {
    check(300);
    for (int tick = 1; tick <= 4; ++tick) {
        retry(300 + 10 * tick);
    }
    // 2000 ms is not late, so the answer to the fifth request ends the cycle with nothing sent.
    reply(2000, 342);
    retry(350);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(retry_timer(), nullptr);
}

TEST_F(bridge_link_high_latency_test, with_no_bridge_each_check_makes_a_retry_timer_that_its_first_tick_ends) {
    // Retyping b1 leaves no bridge, yet the check still makes a retry timer.
    anchor("b1").set_type("ANCHOR");
    check(300);
    ASSERT_NE(retry_timer(), nullptr);
    retry(310);
    EXPECT_EQ(retry_timer(), nullptr);
    EXPECT_TRUE(m_proxy.requests().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(bridge_link_high_latency_test, a_bridge_that_stops_responding_leaves_the_cycle_without_an_event) {
    check(300);
    // A bridge that stops responding mid-cycle is dropped without an event, and the next check
    // skips it, so only the first request ever reaches the proxy.
    anchor("b1").set_responsive(false);
    retry(310);
    EXPECT_EQ(bridge_record().get_number_of_sends(), 0);
    EXPECT_EQ(retry_timer(), nullptr);
    check(600); // unresponsive bridges are not asked
    EXPECT_EQ(bridge_record().get_number_of_sends(), 0);
    expect_requests(1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(bridge_link_high_latency_test, deleting_a_raised_bridge_clears_the_event_and_removes_the_record) {
    check(300);
    // Five ticks after the check use up the requests and raise.
    for (int tick = 1; tick <= 5; ++tick) {
        retry(300 + 10 * tick);
    }
    ASSERT_EQ(take_sent().size(), 1u);
    // Deleting the raised bridge clears its event and removes its record.
    m_rule->on_anchor_delete_before(anchor("b1"), at(400));
    EXPECT_EQ(sent(), lines{cleared_line});
    EXPECT_FALSE(key_exists("anchors:b1:BRIDGE_LINK_HIGH_LATENCY:data"));
}

} // namespace
} // namespace orv::test
