/*
 * Tests the device-low-battery rule with set level 20 and clear level 30. It raises a WARNING when
 * the percentage is at or below the set level or the node's low-battery flag is on. A raised event
 * stays raised through the band up to and including the clear level. It clears above that level,
 * or when there is neither a percentage nor a flag. report() writes the node's battery parameters
 * and flag and then announces an anchor update. Deleting the anchor or emptying its MAC clears the
 * event and removes its record.
 */
#include "events/win/device_low_battery.h"

#include "context/events/event_record.h"

#include "rule_context_fixture.h"

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

const std::string low_battery_key = "anchors:a1:DEVICE_LOW_BATTERY:data";
const std::string low_battery_raised = "set WIN a1 DEVICE_LOW_BATTERY WARNING";
const std::string low_battery_cleared = "clear WIN a1 DEVICE_LOW_BATTERY WARNING";

class device_low_battery_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::device_low_battery>(context(), m_distributor, m_synchronizer, m_logger,
                                                              m_levels);
        make_site();
        add_anchor("a1", "ANCHOR", "AA0000000001");
    }

    // The node reports `pr` (none: no battery report) and its low-battery flag;
    // the anchor is updated at once (no warm-up applies).
    void report(boost::optional<int> pr, bool low_flag = false) {
        auto n = node("AA0000000001");
        // A none clears the battery parameters, so the node reports no percentage.
        if (pr) {
            n.get_parameters().set_bat(3600, *pr);
        } else {
            n.get_parameters().clear_bat();
        }
        n.set_low_bat(low_flag);
        m_rule->on_anchor_update_after(anchor("a1"), at(1));
    }

    // Set level 20, clear level 30. uses_the_configured_levels assigns new levels after the rule
    // is built and expects them to apply.
    events::device_low_battery::levels m_levels{20, 30};
    std::unique_ptr<events::device_low_battery> m_rule;
};

TEST_F(device_low_battery_test, raises_at_the_set_level_and_clears_above_the_clear_level) {
    struct step {
        boost::optional<int> pr;
        bool low_flag;
        const char* sent; // nullptr: nothing
        bool raised;
    };
    // The event is raised at or below 20, or on the flag; once raised, it stays up to and
    // including 30 and clears above it.
    const std::vector<step> steps = {
        {50, false, nullptr, false},
        {25, false, nullptr, false},       // the band does not raise
        {20, false, "set", true},          // at the set level
        {19, false, nullptr, true},        // already raised
        {25, false, nullptr, true},        // the band keeps it
        {30, false, nullptr, true},        // at the clear level: still kept
        {31, false, "clear", false},
        {50, true, "set", true},           // the node's flag wins over the percentage
        {boost::none, true, nullptr, true},
        {boost::none, false, "clear", false}, // no percentage and no flag
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        report(s.pr, s.low_flag);
        const auto lines = take_sent();
        if (s.sent == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            // The step's "set" or "clear" picks the expected line.
            EXPECT_EQ(lines, std::vector<std::string>{std::string(s.sent) == "set" ? low_battery_raised : low_battery_cleared});
        }
        // The record is addressed by its event kind for anchor a1.
        EXPECT_EQ(record<context::events::event_record_of<orv::events::DEVICE_LOW_BATTERY>>("a1").is_raised(), s.raised);
    }
}

TEST_F(device_low_battery_test, uses_the_configured_levels) {
    m_levels = {50, 60};
    // With levels 50 and 60: 50 is at the set level and raises, 60 equals the clear level and
    // keeps it, and 61 clears.
    report(50);
    EXPECT_EQ(take_sent(), std::vector<std::string>{low_battery_raised});
    report(60);
    EXPECT_TRUE(sent().empty());
    report(61);
    EXPECT_EQ(sent(), std::vector<std::string>{low_battery_cleared});
}

TEST_F(device_low_battery_test, deleting_the_anchor_clears_the_event_and_removes_the_record) {
    // 10 is below the set level, so the anchor is raised before it is deleted.
    report(10);
    take_sent();
    m_rule->on_anchor_delete_before(anchor("a1"), at(2));
    EXPECT_EQ(sent(), std::vector<std::string>{low_battery_cleared});
    EXPECT_FALSE(key_exists(low_battery_key));

    // Losing the MAC is the same.
    report(10);
    take_sent();
    // An update with an empty MAC clears the event and removes the record, as deletion does.
    anchor("a1").set_mac("");
    m_rule->on_anchor_update_after(anchor("a1"), at(3));
    EXPECT_EQ(sent(), std::vector<std::string>{low_battery_cleared});
    EXPECT_FALSE(key_exists(low_battery_key));
}

} // namespace
} // namespace orv::test
