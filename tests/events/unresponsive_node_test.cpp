/*
 * Tests the unresponsive_node rule, which subscribes to the synchronizer and raises a CRITICAL WIN
 * event for an anchor left unresponsive for more than 150 s. Its per-anchor hash holds
 * is_anchor_unresponsive, the time the anchor was first seen silent, and a raised flag. Anchors
 * are judged either by their update hook or by the periodic tick. A site_disconnected event on the
 * anchor's site resets the countdown rather than advancing it, while an already raised event
 * stays. Losing the MAC or deleting the anchor clears the event and removes the hash.
 */
#include "events/win/unresponsive_node.h"

#include "events/site/site_disconnected.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using events::site_disconnected_record;
using events::unresponsive_node_record;

// The record key and the event lines for a1 on site s1.
const std::string unresponsive_key = "anchors:a1:UNRESPONSIVE_NODE:data";
const std::string unresponsive_raised = "set WIN a1 UNRESPONSIVE_NODE CRITICAL";
const std::string unresponsive_cleared = "clear WIN a1 UNRESPONSIVE_NODE CRITICAL";

class unresponsive_node_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule =
            std::make_unique<events::unresponsive_node>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
        // a1 is added silent, so the first judge starts its countdown.
        add_anchor("a1", "ANCHOR", "AA0000000001", false);
    }

    // An update of a1 (by default) or a tick, at `seconds`.
    void judge(double seconds, bool by_tick = false) {
        // The tick judges anchors as a group, the update hook only a1.
        if (by_tick) {
            m_rule->on_periodic_update(at(seconds));
        } else {
            m_rule->on_anchor_update_after(anchor("a1"), at(seconds));
        }
    }

    // Writes the site_disconnected record for s1 directly, raised at time 0, so the rule under
    // test finds it without running that rule.
    void set_site_disconnected(bool raised) {
        auto site = record<site_disconnected_record>("s1");
        if (raised) {
            site.set("site-event", at(0));
        } else {
            site.clear();
        }
    }

    std::unique_ptr<events::unresponsive_node> m_rule;
};

// Making the rule in SetUp subscribes it exactly once.
TEST_F(unresponsive_node_test, registers_with_the_synchronizer_under_its_kind_and_severity) {
    ASSERT_EQ(m_synchronizer.subscribers.size(), 1u);
    EXPECT_EQ(m_synchronizer.subscribers[0], m_rule.get());
    EXPECT_EQ(m_rule->get_event_type(), events::UNRESPONSIVE_NODE);
    EXPECT_EQ(m_rule->get_event_severity(), events::CRITICAL);
}

// The anchor is first seen unresponsive at 10 s; it is judged again `later`
// seconds after that, by an update or by the tick.
struct countdown_case {
    // name labels the generated test and its printout; raised is the expected outcome of the
    // second judge.
    const char* name;
    double later;
    bool by_tick;
    bool raised;
};

void PrintTo(const countdown_case& c, std::ostream* out) { *out << c.name; }

class unresponsive_node_countdown : public unresponsive_node_test,
                                    public ::testing::WithParamInterface<countdown_case> {};

// The threshold is strict: 160 − 10 = 150 s does not raise, 160.001 does, whether judged by update
// or tick. The third judge at least 210 s after the start raises whatever the second did not, so
// exactly one line is sent either way and a raised event is never sent twice.
TEST_P(unresponsive_node_countdown, raises_only_after_more_than_150_seconds) {
    const auto& c = GetParam();
    judge(10, c.by_tick);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(raw_hash(unresponsive_key)["is_anchor_unresponsive"], "true");
    // The start time is the time of the first unresponsive judge.
    EXPECT_EQ(record<unresponsive_node_record>("a1").get_anchor_became_unresponsive_time(), at(10));

    judge(10 + c.later, c.by_tick);
    EXPECT_EQ(sent(), c.raised ? std::vector<std::string>{unresponsive_raised} : std::vector<std::string>{});
    EXPECT_EQ(record<unresponsive_node_record>("a1").is_raised(), c.raised);

    // A raised event is not raised again.
    judge(10 + c.later + 60, c.by_tick);
    EXPECT_EQ(sent().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, unresponsive_node_countdown,
    ::testing::Values(countdown_case{"update_at_exactly_150_s", 150, false, false},
                      countdown_case{"update_1_ms_later", 150.001, false, true},
                      countdown_case{"tick_at_exactly_150_s", 150, true, false},
                      countdown_case{"tick_1_ms_later", 150.001, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(unresponsive_node_test, a_responsive_anchor_ends_the_countdown_and_clears_the_event) {
    judge(0);
    judge(151);
    ASSERT_EQ(take_sent(), std::vector<std::string>{unresponsive_raised});

    auto a1 = anchor("a1");
    a1.set_responsive(true);
    // A responsive anchor clears the event and resets both flags in the hash.
    judge(200);
    EXPECT_EQ(take_sent(), std::vector<std::string>{unresponsive_cleared});
    EXPECT_EQ(raw_hash(unresponsive_key)["is_anchor_unresponsive"], "false");
    EXPECT_EQ(raw_hash(unresponsive_key)["raised"], "false");

    // Unresponsive again: a new countdown from 300 s.
    a1.set_responsive(false);
    // The countdown restarts at 300: 450 is exactly 150 s later and sends nothing, 451 raises.
    judge(300);
    judge(450);
    EXPECT_TRUE(sent().empty());
    judge(451);
    EXPECT_EQ(sent(), std::vector<std::string>{unresponsive_raised});
}

TEST_F(unresponsive_node_test, a_disconnected_site_resets_the_countdown_instead_of_counting_its_anchors) {
    judge(0);
    set_site_disconnected(true);
    // While the site is raised, the update marks a1 as not unresponsive instead of counting. The
    // tick at 400 therefore sends nothing, though 400 s have passed since 0.
    judge(100);
    EXPECT_EQ(raw_hash(unresponsive_key)["is_anchor_unresponsive"], "false");
    judge(400, true);
    EXPECT_TRUE(sent().empty());

    // The site is back but the anchor is still silent: the countdown starts anew.
    set_site_disconnected(false);
    // The tick at 500 starts a new count: 650 is exactly 150 s later, 650.001 raises.
    judge(500, true);
    judge(650, true);
    EXPECT_TRUE(sent().empty());
    judge(650.001, true);
    EXPECT_EQ(sent(), std::vector<std::string>{unresponsive_raised});
}

TEST_F(unresponsive_node_test, a_raised_event_stays_raised_while_the_site_is_disconnected) {
    judge(0);
    judge(151);
    take_sent();
    set_site_disconnected(true);
    // The site's event does not clear a raised one; it stays raised and nothing is sent.
    judge(200);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(record<unresponsive_node_record>("a1").is_raised());
}

TEST_F(unresponsive_node_test, the_first_tick_judges_every_anchor_and_later_ticks_follow_the_updates) {
    add_anchor("a2", "BRIDGE", "AA0000000002", false);
    add_anchor("a3", "ANCHOR", "AA0000000003", true);
    // The first tick judges all three: a1 and the bridge a2 start counting at 0 and raise at 151,
    // in that order; a3 is responsive.
    judge(0, true);
    judge(151, true);
    EXPECT_EQ(take_sent(), (std::vector<std::string>{unresponsive_raised, "set WIN a2 UNRESPONSIVE_NODE CRITICAL"}));

    // a3 stops responding, a1 responds again: both are known through updates.
    anchor("a3").set_responsive(false);
    // a3's silence is learned from its update at 200, so its count starts there: the tick at 350
    // is exactly 150 s later, and 350.001 raises.
    m_rule->on_anchor_update_after(anchor("a3"), at(200));
    anchor("a1").set_responsive(true);
    judge(300);
    EXPECT_EQ(take_sent(), std::vector<std::string>{unresponsive_cleared});
    judge(350, true);
    EXPECT_TRUE(sent().empty());
    judge(350.001, true);
    EXPECT_EQ(sent(), std::vector<std::string>{"set WIN a3 UNRESPONSIVE_NODE CRITICAL"});
}

TEST_F(unresponsive_node_test, an_anchor_losing_its_mac_is_handled_as_deleted) {
    judge(0);
    judge(151);
    take_sent();
    anchor("a1").set_mac("");
    // An update finding an empty MAC clears the raised event and deletes the hash.
    judge(152);
    EXPECT_EQ(sent(), std::vector<std::string>{unresponsive_cleared});
    EXPECT_FALSE(key_exists(unresponsive_key));
}

TEST_F(unresponsive_node_test, deleting_an_anchor_clears_its_raised_event_and_removes_the_record) {
    judge(0);
    judge(151);
    take_sent();
    // Deleting a1 clears its raised event and removes its hash.
    m_rule->on_anchor_delete_before(anchor("a1"), at(160));
    EXPECT_EQ(sent(), std::vector<std::string>{unresponsive_cleared});
    EXPECT_FALSE(key_exists(unresponsive_key));

    // An anchor never raised is removed silently.
    add_anchor("a2", "ANCHOR", "AA0000000002", false);
    // a2's update at 170 writes its record, so its deletion has a hash to remove; sent still holds
    // only a1's clear.
    m_rule->on_anchor_update_after(anchor("a2"), at(170));
    m_rule->on_anchor_delete_before(anchor("a2"), at(171));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(key_exists("anchors:a2:UNRESPONSIVE_NODE:data"));
}

} // namespace
} // namespace orv::test
