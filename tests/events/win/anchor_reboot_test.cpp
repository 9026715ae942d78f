/*
 * Tests the anchor_reboot rule on the shared fixture's site. Every node announce sends a one-shot
 * warning for the anchor, even before warm-up. An anchor without a MAC fails a check. Deleting the
 * anchor drops its record without a distributor call. Each test builds a fresh rule in SetUp and
 * releases it in TearDown.
 */
#include "events/win/anchor_reboot.h"

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"
#include "utils/exceptions.h"

namespace orv::test {
namespace {

using events::ANCHOR_REBOOT;

class anchor_reboot_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::anchor_reboot>();
    }
    void TearDown() override {
        // The rule was built over the fixture's context, distributor, synchronizer and logger, so
        // it is released before the fixture tears them down.
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    std::unique_ptr<events::anchor_reboot> m_rule;
};

TEST_F(anchor_reboot_test, sends_one_event_per_announce_even_during_warm_up) {
    m_rule->on_node_announce(anchor(), at(1));
    m_rule->on_node_announce(anchor(), at(2));
    ASSERT_EQ(m_events.calls.size(), 2u);
    for (const auto& call : m_events.calls) {
        EXPECT_EQ(call.operation, "send");
        EXPECT_EQ(call.line(), "send WIN a1 ANCHOR_REBOOT WARNING");
        EXPECT_FALSE(call.battery);
    }
    EXPECT_EQ(m_events.calls[0].time_ms, at(1).milliseconds_since_epoch());
    // Each announce is a separate event with its own id, not a repeat of the first.
    EXPECT_NE(m_events.calls[0].id, m_events.calls[1].id);
    // The record keeps the last one-shot event.
    EXPECT_EQ(record_field(ANCHOR_REBOOT, "id"), m_events.calls[1].id);
    EXPECT_EQ(record_field(ANCHOR_REBOOT, "raise_time"), at(2).serialize());
}

TEST_F(anchor_reboot_test, an_announce_for_an_anchor_without_mac_fails_the_check) {
    // The MAC is empty, so add_anchor creates no node and a2 has no MAC.
    add_anchor("a2", "ANCHOR", "s1", "", 0);
    try {
        m_rule->on_node_announce(anchor("a2"), at(1));
        FAIL() << "no exception";
    } catch (const check_failed_exception& e) {
        EXPECT_EQ(e.get_condition(), "! _anchor.get_mac().empty()");
    }
    // The failed check leaves no distributor call and no record for a2.
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_FALSE(key_exists(record_key(ANCHOR_REBOOT, "a2")));
}

TEST_F(anchor_reboot_test, deleting_the_anchor_drops_the_record_without_sending) {
    m_rule->on_node_announce(anchor(), at(1));
    m_events.clear_calls();
    // The one-shot event is sent, not set, so deleting the anchor has nothing to clear remotely.
    m_rule->on_anchor_delete_before(anchor(), at(2));
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_FALSE(key_exists(record_key(ANCHOR_REBOOT)));
}

} // namespace
} // namespace orv::test
