#include "events/win/bridge_eth_down.h"

#include "anchor_rules_fixture.h"

namespace orv::test {
namespace {

using events::BRIDGE_ETH_DOWN;

class bridge_eth_down_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        anchor().set_type("BRIDGE");
        m_rule = make_rule<events::bridge_eth_down>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    void uplink(bool up) { node().set_parent(up ? "AA:01" : "AA:77"); }
    std::string pending() { return record_field(BRIDGE_ETH_DOWN, "pending_set_time"); }

    std::unique_ptr<events::bridge_eth_down> m_rule;
};

// One step of a scenario: an anchor update with the uplink up or down, or a tick,
// at a time after warm(); then the distributor calls it made.
struct step {
    enum kind { update_up, update_down, tick } what;
    std::int64_t ms;
    std::vector<std::string> expected;
};

struct scenario {
    const char* name;
    std::vector<step> steps;
};

TEST_F(bridge_eth_down_test, raises_only_after_the_uplink_was_down_for_more_than_thirty_seconds) {
    const std::vector<std::string> none;
    const std::vector<std::string> set{"set WIN a1 BRIDGE_ETH_DOWN CRITICAL"};
    const std::vector<std::string> clear{"clear WIN a1 BRIDGE_ETH_DOWN CRITICAL"};
    const scenario scenarios[] = {
        {"down for 29 seconds, then up",
         {{step::update_down, 0, none},
          {step::tick, 29000, none},
          {step::update_up, 29000, none},
          {step::tick, 31000, none},
          {step::tick, 120000, none}}},
        {"down for 31 seconds: raised by the first tick after 30 seconds, once",
         {{step::update_down, 0, none},
          {step::tick, 30000, none},
          {step::tick, 30001, set},
          {step::update_down, 30500, none},
          {step::tick, 31000, none},
          {step::update_down, 32000, none},
          {step::tick, 90000, none},
          {step::update_up, 95000, clear},
          {step::tick, 200000, none}}},
        {"the condition starts at the first update that sees it down",
         {{step::update_up, 0, none},
          {step::update_down, 10000, none},
          {step::tick, 40000, none},
          {step::tick, 40001, set}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        forget_record<events::bridge_eth_down_record>();
        for (const auto& st : s.steps) {
            SCOPED_TRACE(st.ms);
            m_events.clear_calls();
            if (st.what == step::tick) {
                m_rule->on_periodic_update(warm(st.ms));
            } else {
                uplink(st.what == step::update_up);
                m_rule->on_anchor_update_after(anchor(), warm(st.ms));
            }
            EXPECT_EQ(m_events.lines(), st.expected);
        }
    }
}

TEST_F(bridge_eth_down_test, keeps_the_start_of_the_condition_in_the_record) {
    uplink(false);
    m_rule->on_anchor_update_after(anchor(), warm(5));
    EXPECT_EQ(pending(), warm(5).serialize());
    EXPECT_NE(record_field(BRIDGE_ETH_DOWN, "raised"), "true");
    EXPECT_TRUE(m_events.calls.empty());

    // A later update keeps the first time.
    m_rule->on_anchor_update_after(anchor(), warm(10));
    EXPECT_EQ(pending(), warm(5).serialize());

    m_rule->on_periodic_update(warm(30006));
    EXPECT_EQ(record_field(BRIDGE_ETH_DOWN, "raised"), "true");
    EXPECT_EQ(record_field(BRIDGE_ETH_DOWN, "raise_time"), warm(30006).serialize());
    EXPECT_EQ(pending(), "");

    // Up again: the clear; down again: a new pending time.
    uplink(true);
    m_rule->on_anchor_update_after(anchor(), warm(40000));
    EXPECT_EQ(record_field(BRIDGE_ETH_DOWN, "raised"), "false");
    uplink(false);
    m_rule->on_anchor_update_after(anchor(), warm(50000));
    EXPECT_EQ(pending(), warm(50000).serialize());
    // Up before the tick: the pending time goes, nothing is sent.
    m_events.clear_calls();
    uplink(true);
    m_rule->on_anchor_update_after(anchor(), warm(60000));
    EXPECT_EQ(pending(), "");
    EXPECT_TRUE(m_events.calls.empty());
}

TEST_F(bridge_eth_down_test, judges_only_bridges) {
    anchor().set_type("ANCHOR");
    uplink(false);
    m_rule->on_anchor_update_after(anchor(), warm());
    EXPECT_FALSE(record<events::bridge_eth_down_record>().get_pending_set_time());
    // The tick skips anchors that are not bridges even when a pending time is stored.
    record<events::bridge_eth_down_record>().set_pending_set_time(warm());
    m_rule->on_periodic_update(warm(60000));
    // A bridge without a MAC is skipped by the tick too.
    add_anchor("a2", "BRIDGE", "s1", "", 0);
    m_rule->on_periodic_update(warm(60000));
    EXPECT_TRUE(m_events.calls.empty());
}

TEST_F(bridge_eth_down_test, tick_waits_for_the_agent_and_the_node_to_warm_up) {
    uplink(false);
    m_rule->on_anchor_update_after(anchor(), warm());
    // The node announced itself again 100 seconds after the agent started.
    node().set_announce_time(at(100000));
    m_rule->on_periodic_update(warm(99999));
    EXPECT_TRUE(m_events.calls.empty());
    m_rule->on_periodic_update(warm(100000));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 BRIDGE_ETH_DOWN CRITICAL"});

    // Before the agent's own warm-up nothing is judged, whatever is pending:
    // here a condition left pending by an earlier run of the agent.
    forget_record<events::bridge_eth_down_record>();
    node().set_announce_time(base());
    record<events::bridge_eth_down_record>().set_pending_set_time(at(0));
    context().get_agent().set_start_time(at(1));
    m_rule = make_rule<events::bridge_eth_down>();
    m_rule->on_periodic_update(warm(0));
    EXPECT_TRUE(m_events.calls.empty());
    m_rule->on_periodic_update(warm(1));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 BRIDGE_ETH_DOWN CRITICAL"});
}

} // namespace
} // namespace orv::test
