/*
 * Tests frequent_reboot. The rule stores the node's last announce time in the anchor's record. It
 * raises a warning when a new announce comes less than 60000 ms after the stored one. It clears at
 * the first tick more than 300000 ms after the last announce. announce moves the node's announce
 * time and runs an anchor update at that moment. The times used lie well before warm(), which
 * shows the rule has no warm-up guard. The raised state lives in Redis, so a rule rebuilt after a
 * restart still clears it.
 */
#include "events/win/frequent_reboot.h"

#include "anchor_rules_fixture.h"

namespace orv::test {
namespace {

using events::FREQUENT_REBOOT;

class frequent_reboot_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::frequent_reboot>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // The node announces itself at `announce`; the anchor update follows at the same time.
    void announce(const timestamp& announce) {
        node().set_announce_time(announce);
        m_rule->on_anchor_update_after(anchor(), announce);
    }

    std::unique_ptr<events::frequent_reboot> m_rule;
};

TEST_F(frequent_reboot_test, the_record_keeps_the_last_announcement_under_the_anchor) {
    auto reboot = record<events::frequent_reboot_record>();
    EXPECT_EQ(reboot.get_type(), FREQUENT_REBOOT);
    // A fresh record reports a default timestamp until the first announce is stored.
    EXPECT_EQ(reboot.get_last_announce_time(), timestamp());
    reboot.set_last_announce_time(at(1000));
    // The test checks the Redis field under the exact name the record writes.
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "last_anounce_time"), at(1000).serialize());
    EXPECT_EQ(record<events::frequent_reboot_record>().get_last_announce_time(), at(1000));
}

struct gap_case {
    const char* name;
    std::int64_t gap_ms;
    bool raises;
};

TEST_F(frequent_reboot_test, two_announces_less_than_a_minute_apart_raise) {
    // The limit is strict. A 59999 ms gap raises, and exactly 60000 ms does not.
    const gap_case cases[] = {
        {"59 seconds", 59000, true},
        {"59.999 seconds", 59999, true},
        {"exactly one minute", 60000, false},
        {"61 seconds", 61000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_record<events::frequent_reboot_record>();
        m_events.clear_calls();

        // The first update after the record was made only stores the announcement,
        // also during the agent's warm-up.
        announce(at(1000));
        EXPECT_TRUE(m_events.calls.empty());
        EXPECT_EQ(record_field(FREQUENT_REBOOT, "last_anounce_time"), at(1000).serialize());

        // For example, 1000 then 60999 is a 59999 ms gap and raises. 1000 then 61000 is 60000 ms
        // and does not.
        announce(at(1000 + c.gap_ms));
        // The stored time moves to the newest announce whether or not it raised.
        EXPECT_EQ(record_field(FREQUENT_REBOOT, "last_anounce_time"), at(1000 + c.gap_ms).serialize());
        if (c.raises) {
            EXPECT_EQ(m_events.lines(), std::vector<std::string>{"set WIN a1 FREQUENT_REBOOT WARNING"});
            EXPECT_EQ(record_field(FREQUENT_REBOOT, "raised"), "true");
        } else {
            EXPECT_TRUE(m_events.calls.empty());
            EXPECT_NE(record_field(FREQUENT_REBOOT, "raised"), "true");
        }
    }
}

TEST_F(frequent_reboot_test, updates_without_a_new_announce_change_nothing) {
    announce(at(1000));
    announce(at(2000));
    m_events.clear_calls();
    // count_commands collects the Redis commands issued inside the lambda. No hset means updates
    // with an unchanged announce time write nothing.
    const auto writes = count_commands([&] {
        m_rule->on_anchor_update_after(anchor(), at(3000));
        m_rule->on_anchor_update_after(anchor(), at(4000));
    });
    EXPECT_EQ(writes.count("hset"), 0u);
    EXPECT_TRUE(m_events.calls.empty());
    // Further quick announces do not refresh the raised event.
    announce(at(5000));
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "raise_time"), at(2000).serialize());
}

TEST_F(frequent_reboot_test, clears_at_the_first_tick_more_than_five_minutes_after_the_last_announce) {
    announce(at(0));
    announce(at(59000));
    // The tick at 60000 is only 1000 ms after the announce at 59000, so nothing clears.
    m_rule->on_periodic_update(at(60000));
    // A later announce moves the end of the alarm.
    announce(at(100000));
    m_events.clear_calls();

    // 400000 is exactly 300000 ms after the announce at 100000, so nothing clears. 400001 is the
    // first tick past the limit.
    m_rule->on_periodic_update(at(100000 + 300000));
    EXPECT_TRUE(m_events.calls.empty());
    m_rule->on_periodic_update(at(100000 + 300001));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 FREQUENT_REBOOT WARNING"});
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "raised"), "false");
    // Clearing keeps the last announce time, so later gaps are still measured from it.
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "last_anounce_time"), at(100000).serialize());
    // The event is already cleared, so a later tick sends nothing.
    m_rule->on_periodic_update(at(100000 + 400000));
    EXPECT_TRUE(m_events.calls.empty());
}

TEST_F(frequent_reboot_test, an_alarm_raised_in_an_earlier_run_is_cleared_by_the_next_run) {
    announce(at(0));
    announce(at(59000));
    m_events.clear_calls();
    // The agent restarts: the record stays raised in Redis.
    m_rule = make_rule<events::frequent_reboot>();
    m_rule->on_periodic_update(at(59000 + 300001));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 FREQUENT_REBOOT WARNING"});
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "raised"), "false");
}

TEST_F(frequent_reboot_test, a_tick_clears_only_the_raised_records_of_a_site_and_leaves_the_others_as_they_are) {
    add_anchor("a2", "ANCHOR", "s1", "AA:02", 2);
    add_anchor("a3", "BRIDGE", "s2", "", 3); // no node: its record stays unraised
    announce(at(0));
    announce(at(59000));
    node("AA:02").set_announce_time(at(30000));
    // a2's first announce only stores its time. a3 has no node.
    m_rule->on_anchor_update_after(anchor("a2"), at(30000));
    m_rule->on_anchor_update_after(anchor("a3"), at(30000));
    // A first tick gives every record its complete form; it clears nothing yet.
    m_rule->on_periodic_update(at(59000 + 300000));
    m_events.clear_calls();
    const std::string a2_before = redis().command("HGETALL %s", record_key(FREQUENT_REBOOT, "a2").c_str());
    const std::string a3_before = redis().command("HGETALL %s", record_key(FREQUENT_REBOOT, "a3").c_str());

    // Only a1 clears. a2 is 329001 ms past its announce but was never raised, so its record is
    // left as it was.
    m_rule->on_periodic_update(at(59000 + 300001));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 FREQUENT_REBOOT WARNING"});
    EXPECT_EQ(record_field(FREQUENT_REBOOT, "raised"), "false");
    EXPECT_EQ(redis().command("HGETALL %s", record_key(FREQUENT_REBOOT, "a2").c_str()), a2_before);
    EXPECT_EQ(redis().command("HGETALL %s", record_key(FREQUENT_REBOOT, "a3").c_str()), a3_before);
}

} // namespace
} // namespace orv::test
