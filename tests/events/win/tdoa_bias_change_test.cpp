/*
 * Tests the rule that warns when a node's TDOA bias for a neighbour address moves more than 1000
 * away from a stored reference. Each report replaces the node's whole bias list and then sends an
 * anchor update at a given time. The tests then read the reference back from the rule's stored
 * biases field. Together the cases fix the boundary (exactly 1000 is quiet, 1001 raises), show
 * that references move only on a jump, show that several jumps give one event, and show that the
 * event clears on the first periodic tick more than an hour after it was raised.
 */
#include "events/win/tdoa_bias_change.h"

#include "anchor_rules_fixture.h"

namespace orv::test {
namespace {

using events::TDOA_BIAS_CHANGE;

// The base SetUp runs before the rule is made, and the rule is reset before the base TearDown, so
// the rule exists only while the fixture's context does.
class tdoa_bias_change_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::tdoa_bias_change>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // The node reports exactly these biases; then the anchor update.
    void report(const std::vector<std::pair<std::string, int>>& biases, std::int64_t ms) {
        // Removing every bias first makes the node hold exactly this list: an address left out of
        // a report is absent, not kept at an earlier value.
        auto n = node();
        auto& parameters = n.get_parameters();
        parameters.remove_all_biases();
        for (const auto& [addr, bias] : biases) {
            parameters.set_bias(addr, bias);
        }
        m_rule->on_anchor_update_after(anchor(), warm(ms));
    }
    // The reference of one address, as stored in the hash field of a1's TDOA_BIAS_CHANGE biases;
    // the tests compare it with the decimal text of an int.
    static std::string reference(const std::string& addr) {
        return field("anchors:a1:TDOA_BIAS_CHANGE:biases", addr);
    }

    std::unique_ptr<events::tdoa_bias_change> m_rule;
};

// `first` sets the reference, `second` is judged against it, and `reference_after` is where the
// reference must end up.
struct change_case {
    const char* name;
    const char* addr; // a neighbour of its own per case, so that each starts without reference
    int first;
    int second;
    const char* expected; // the set's message, empty for none
    int reference_after;
};

TEST_F(tdoa_bias_change_test, a_jump_of_more_than_1000_mm_raises_and_moves_the_reference) {
    // The limit is inclusive. Going from 500 to 1500 is exactly 1000, so there is no event and the
    // reference stays 500. Going from 500 to 1501 is 1001, so the rule raises and the reference
    // becomes 1501.
    const change_case cases[] = {
        {"unchanged", "0a01", 500, 500, "", 500},
        {"up by 1000", "0a02", 500, 1500, "", 500},
        {"down by 1000", "0a03", 500, -500, "", 500},
        {"up by 1001", "0a04", 500, 1501, "addr: 0a04, previous bias: 500, current bias: 1501", 1501},
        {"down by 1001", "0a05", 500, -501, "addr: 0a05, previous bias: 500, current bias: -501", -501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without forgetting the record, the event raised by one case would still be raised in the
        // next, and that case would send nothing.
        forget_record<events::tdoa_bias_change_record>();
        m_events.clear_calls();

        // The first report only stores the reference.
        report({{c.addr, c.first}}, 0);
        EXPECT_TRUE(m_events.calls.empty());
        EXPECT_EQ(reference(c.addr), std::to_string(c.first));

        report({{c.addr, c.second}}, 1000);
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(m_events.calls.empty());
        } else {
            EXPECT_EQ(m_events.lines(),
                      std::vector<std::string>{std::string("set WIN a1 TDOA_BIAS_CHANGE WARNING ") + c.expected});
            EXPECT_EQ(record_field(TDOA_BIAS_CHANGE, "raised"), "true");
        }
        EXPECT_EQ(reference(c.addr), std::to_string(c.reference_after));
    }
}

// Each report is compared with the reference, not with the previous report. Reports of 900, -1000
// and 1000 all lie within 1000 of 0, so the reference stays 0. A report of 1001 is the first
// beyond it.
TEST_F(tdoa_bias_change_test, small_drifts_never_move_the_reference) {
    report({{"0a0b", 0}}, 0);
    report({{"0a0b", 900}}, 1000);
    report({{"0a0b", -1000}}, 2000); // 1900 away from 900, but within 1000 of the reference
    report({{"0a0b", 1000}}, 3000);
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_EQ(reference("0a0b"), "0");
    report({{"0a0b", 1001}}, 4000);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 TDOA_BIAS_CHANGE WARNING addr: 0a0b, "
                                                     "previous bias: 0, current bias: 1001"});
}

// Every address is checked against its own reference. Here 0001 goes from 100 to 2100 and 0003
// from 300 to -1700, both 2000 away, and they are joined with "; " in a single set line. 0002 is
// unchanged and so is left out.
TEST_F(tdoa_bias_change_test, jumps_of_several_neighbours_give_one_event) {
    report({{"0001", 100}, {"0002", 200}, {"0003", 300}}, 0);
    // A new neighbour in the same report only gets its reference.
    report({{"0001", 2100}, {"0002", 200}, {"0003", -1700}, {"0004", 9000}}, 1000);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 TDOA_BIAS_CHANGE WARNING "
                                                     "addr: 0001, previous bias: 100, current bias: 2100; "
                                                     "addr: 0003, previous bias: 300, current bias: -1700"});
    EXPECT_EQ(reference("0004"), "9000");

    // A raised event is not refreshed by further jumps, but the references move.
    report({{"0001", 5000}}, 2000);
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_EQ(reference("0001"), "5000");
    // The raise time stays at the first jump, which shows that the later jump did not raise again.
    EXPECT_EQ(record_field(TDOA_BIAS_CHANGE, "raise_time"), warm(1000).serialize());
}

TEST_F(tdoa_bias_change_test, clears_at_the_first_tick_more_than_an_hour_after_raising) {
    report({{"0001", 0}}, 0);
    report({{"0001", 5000}}, 1000);
    // The raise time as an offset from base_ms, so that the ticks below can be placed exactly one
    // hour from it.
    const auto raised = warm(1000).milliseconds_since_epoch() - base_ms;
    m_events.clear_calls();

    report({{"0001", 0}}, 2000); // further jumps do not keep it alive
    // Exactly 3600000 ms after raising does not clear; 3600001 does; a later tick sends nothing
    // because the event is already cleared.
    m_rule->on_periodic_update(at(raised + 3600000));
    EXPECT_TRUE(m_events.calls.empty());
    m_rule->on_periodic_update(at(raised + 3600001));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 TDOA_BIAS_CHANGE WARNING"});
    EXPECT_EQ(record_field(TDOA_BIAS_CHANGE, "raised"), "false");
    m_rule->on_periodic_update(at(raised + 3700000));
    EXPECT_TRUE(m_events.calls.empty());
}

} // namespace
} // namespace orv::test
