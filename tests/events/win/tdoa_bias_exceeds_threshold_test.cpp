/*
 * Tests the rule that raises a warning for an anchor while any bias its node reports lies outside
 * -2000 to 6000. Each report replaces the node's biases and then sends an anchor update. The set
 * message lists only the addresses out of range. The clear, sent once every bias is back in range,
 * lists every reported bias, or nothing when none is reported. Repeating an unchanged state sends
 * nothing more.
 */
#include "events/win/tdoa_bias_exceeds_threshold.h"

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"

namespace orv::test {
namespace {

using events::TDOA_BIAS_EXCEEDS_THRESHOLD;
using biases = std::vector<std::pair<std::string, int>>;

class tdoa_bias_exceeds_threshold_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::tdoa_bias_exceeds_threshold>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // Clearing the biases first makes each report exactly `values`, so a dropped address no longer
    // counts as out of range.
    void report(const biases& values, std::int64_t ms) {
        auto n = node();
        auto& parameters = n.get_parameters();
        parameters.remove_all_biases();
        for (const auto& [addr, bias] : values) {
            parameters.set_bias(addr, bias);
        }
        m_rule->on_anchor_update_after(anchor(), warm(ms));
    }

    std::unique_ptr<events::tdoa_bias_exceeds_threshold> m_rule;
};

struct limits_case {
    const char* name;
    biases values;
    const char* expected; // the set's message, empty for none
};

TEST_F(tdoa_bias_exceeds_threshold_test, biases_outside_the_window_raise_with_the_out_list) {
    // Both limits are inside the window: -2000 and 6000 pass, while -2001 and 6001 raise. In
    // "mixed", 0002 at 0 is in range and so is missing from the message.
    const limits_case cases[] = {
        {"the limits", {{"0001", -2000}, {"0002", 6000}}, ""},
        {"no biases", {}, ""},
        {"below", {{"0001", -2001}}, "addr: 0001, bias: -2001"},
        {"above", {{"0002", 6001}}, "addr: 0002, bias: 6001"},
        {"mixed", {{"0001", -2001}, {"0002", 0}, {"0003", 6001}},
         "addr: 0001, bias: -2001; addr: 0003, bias: 6001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgetting this event's record starts each case not raised; otherwise a case that
        // expects a set would find the event of an earlier case still raised.
        forget_record<context::events::event_record_of<orv::events::TDOA_BIAS_EXCEEDS_THRESHOLD>>();
        m_events.clear_calls();

        report(c.values, 0);
        report(c.values, 1000); // the same again sends nothing more
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(m_events.calls.empty());
            EXPECT_NE(record_field(TDOA_BIAS_EXCEEDS_THRESHOLD, "raised"), "true");
        } else {
            EXPECT_EQ(m_events.lines(), std::vector<std::string>{
                                            std::string("set WIN a1 TDOA_BIAS_EXCEEDS_THRESHOLD WARNING ") +
                                            c.expected});
            EXPECT_EQ(record_field(TDOA_BIAS_EXCEEDS_THRESHOLD, "raised"), "true");
        }
    }
}

TEST_F(tdoa_bias_exceeds_threshold_test, clears_with_the_in_list_once_every_bias_is_back) {
    report({{"0001", 7000}}, 0);
    // Still one out of range: the raised event is not refreshed.
    report({{"0001", 100}, {"0002", -3000}}, 1000);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 TDOA_BIAS_EXCEEDS_THRESHOLD WARNING "
                                                     "addr: 0001, bias: 7000"});

    // The clear message lists every reported bias, in range or not, in the same "addr: ..., bias:
    // ..." form joined by "; ". This includes -2000, which sits on the limit.
    report({{"0001", 100}, {"0002", -2000}}, 2000);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 TDOA_BIAS_EXCEEDS_THRESHOLD WARNING "
                                                     "addr: 0001, bias: 100; addr: 0002, bias: -2000"});
    EXPECT_EQ(record_field(TDOA_BIAS_EXCEEDS_THRESHOLD, "raised"), "false");

    // A node that reports no biases clears with an empty message.
    report({{"0001", 9000}}, 3000);
    report({}, 4000);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"set WIN a1 TDOA_BIAS_EXCEEDS_THRESHOLD WARNING "
                                                      "addr: 0001, bias: 9000",
                                                      "clear WIN a1 TDOA_BIAS_EXCEEDS_THRESHOLD WARNING"}));
}

} // namespace
} // namespace orv::test
