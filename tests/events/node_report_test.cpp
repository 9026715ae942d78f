/*
 * Tests node_report, which sends a NODE_REPORT line when the node behind an anchor reports a
 * hardware and software version pair that differs from the last one stored. The pair is kept in
 * the anchor's record as last_hw and last_sw. Judging waits until 300 s after both the node's
 * announcement and the agent's start. Deleting the anchor, or emptying its MAC, drops the record
 * without a message.
 */
#include "events/win/node_report.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

const std::string record_key = "anchors:a1:NODE_REPORT:data";
const std::string report_line = "send WIN a1 NODE_REPORT INFO";

class node_report_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::node_report>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
        add_anchor("a1", "ANCHOR", "AA0000000001");
    }

    // The versions are written on the node that a1's MAC names. The default 400 s lies past the
    // 300-s wait counted from the 0-s announcement and agent start.
    void report(const std::string& hw, const std::string& sw, double seconds = 400) {
        auto n = node("AA0000000001");
        n.set_hw(hw);
        n.set_sw(sw);
        m_rule->on_anchor_update_after(anchor("a1"), at(seconds));
    }

    std::unique_ptr<events::node_report> m_rule;
};

// Successive reports of one node, each after the warm-up.
struct report_step {
    std::string hw;
    std::string sw;
    bool sent;
    std::string last_hw; // stored after the step
    std::string last_sw;
};

TEST_F(node_report_test, sends_each_new_pair_of_versions_once) {
    const std::vector<report_step> steps = {
        {"A", "B", true, "A", "B"},  // first report: nothing stored yet
        {"A", "B", false, "A", "B"}, // identical
        {"A", "C", true, "A", "C"},  // software changed
        {"", "C", false, "A", "C"},  // an empty version is not judged nor stored
        {"D", "", false, "A", "C"},
        {"D", "C", true, "D", "C"},  // hardware changed
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        report(step.hw, step.sw, 400 + static_cast<double>(i));
        EXPECT_EQ(take_sent(), step.sent ? std::vector<std::string>{report_line} : std::vector<std::string>{});
        const auto fields = raw_hash(record_key);
        // A field that is absent reads as empty, so a step that stores nothing keeps the previous
        // pair.
        EXPECT_EQ(fields.count("last_hw") ? fields.at("last_hw") : "", step.last_hw);
        EXPECT_EQ(fields.count("last_sw") ? fields.at("last_sw") : "", step.last_sw);
    }
}

TEST_F(node_report_test, the_message_goes_out_before_the_versions_are_stored) {
    // The distributor throws on the next send. Because the pair is only stored after a successful
    // send, the identical second report still goes out.
    m_distributor.fail_next = "monitor server link down";
    EXPECT_THROW(report("A", "B"), orv::exception);
    EXPECT_TRUE(sent().empty());
    report("A", "B");
    EXPECT_EQ(sent(), std::vector<std::string>{report_line});
}

// The node was announced at 0 s and the agent started at 0 s.
TEST_F(node_report_test, waits_300_seconds_after_the_announcement_and_the_agent_start) {
    report("A", "B", 299.999);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists(record_key));

    // Announced at 100 s, the node is judged from 400 s on, so 399.999 s is skipped.
    node("AA0000000001").set_announce_time(at(100));
    report("A", "B", 399.999);
    EXPECT_TRUE(sent().empty());
    report("A", "B", 400);
    EXPECT_EQ(sent(), std::vector<std::string>{report_line});

    // With the agent started at 500 s, judging resumes only at 800 s; sent() still holds the
    // single earlier line, so its size stays 1.
    context().get_agent().set_start_time(at(500));
    report("X", "Y", 799.999);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(node_report_test, deleting_the_anchor_forgets_the_report_without_a_message) {
    report("A", "B");
    take_sent();
    m_rule->on_anchor_delete_before(anchor("a1"), at(500));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists(record_key));

    // The same versions are reported again for a new anchor of that uid.
    report("A", "B", 600);
    EXPECT_EQ(sent(), std::vector<std::string>{report_line});
}

TEST_F(node_report_test, an_anchor_losing_its_mac_is_handled_as_deleted) {
    report("A", "B");
    take_sent();
    // An empty MAC leaves no node to read, and the rule removes the stored record as it does on
    // delete.
    anchor("a1").set_mac("");
    m_rule->on_anchor_update_after(anchor("a1"), at(500));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists(record_key));
}

} // namespace
} // namespace orv::test
