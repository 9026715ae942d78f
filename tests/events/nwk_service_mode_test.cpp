/*
 * Tests nwk_service_mode, which raises a WARNING for each site of a project whose network settings
 * are in service mode, but only for sites with a battery-powered anchor. The fixture gives site s1
 * anchors a1 and a2, with a2 battery powered, and site s2 anchor a3, which is not.
 * is_in_service_mode judges the settings at a time. Settings updates, anchor updates and periodic
 * ticks apply that judgement and raise or clear each site's event. The raised state lives in Redis
 * records, so a newly built rule can clear what an earlier instance raised.
 */
#include "events/site/nwk_service_mode.h"

#include "context/events/event_record.h"
#include "context/network_settings.h"

#include "rule_context_fixture.h"

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using lines = std::vector<std::string>;
const std::string raised_line = "set SITE s1 NWK_SERVICE_MODE WARNING";
const std::string cleared_line = "clear SITE s1 NWK_SERVICE_MODE WARNING";

class nwk_service_mode_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::nwk_service_mode>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
        creator().create_sublocation("s2", "l1");
        add_anchor("a1", "ANCHOR", "AA0000000001");
        add_anchor("a2", "ANCHOR", "AA0000000002");
        // a3's node is not battery powered, so s2 never raises an event.
        add_anchor("a3", "ANCHOR", "AA0000000003", true, "s2");
        node("AA0000000002").set_battery_powered(true);
    }

    // Service mode of project p1 from 100 s on, for `minutes`.
    context::network_settings enable(boost::optional<int> minutes = 10) {
        auto settings = creator().create_network_settings("p1");
        settings.set_enabled(true);
        settings.set_enabled_at(at(100));
        settings.set_duration(minutes);
        return settings;
    }

    bool raised(const std::string& sublocation_uid) {
        return record<context::events::event_record_of<orv::events::NWK_SERVICE_MODE>>(sublocation_uid).is_raised();
    }

    std::unique_ptr<events::nwk_service_mode> m_rule;
};

// Whether project settings put the network in service mode at a time.
struct service_mode_case {
    const char* name;
    bool enabled;
    boost::optional<double> enabled_at; // seconds
    boost::optional<int> duration;      // minutes
    double t;
    bool in_service_mode;
};

void PrintTo(const service_mode_case& c, std::ostream* out) { *out << c.name; }

class nwk_service_mode_window : public nwk_service_mode_test,
                                public ::testing::WithParamInterface<service_mode_case> {};

TEST_P(nwk_service_mode_window, is_in_service_mode) {
    const auto& c = GetParam();
    auto settings = creator().create_network_settings("p1");
    settings.set_enabled(c.enabled);
    // A case without enabled_at leaves the start unset instead of storing a time.
    settings.set_enabled_at(c.enabled_at ? boost::make_optional(at(*c.enabled_at)) : boost::none);
    settings.set_duration(c.duration);
    EXPECT_EQ(events::nwk_service_mode::is_in_service_mode(settings, at(c.t)), c.in_service_mode);

    // The same judgement raises for a site with a battery-powered anchor.
    m_rule->on_network_settings_update_after(settings, at(c.t));
    // Only s1 qualifies, so at most one line is sent.
    EXPECT_EQ(sent(), c.in_service_mode ? lines{raised_line} : lines{});
}

// The window ends at enabled_at + duration × 60 and includes that end: 100 + 10 × 60 = 700, so 700
// s is in service mode and 700.001 s is not. Any time before the start also counts, and zero
// minutes ends the window at 100 s itself. A missing start or duration means no service mode.
INSTANTIATE_TEST_SUITE_P(
    cases, nwk_service_mode_window,
    ::testing::Values(service_mode_case{"at_the_start", true, 100.0, 10, 100, true},
                      service_mode_case{"before_the_start_counts_too", true, 100.0, 10, 50, true},
                      service_mode_case{"at_the_end", true, 100.0, 10, 700, true},
                      service_mode_case{"1_ms_after_the_end", true, 100.0, 10, 700.001, false},
                      service_mode_case{"zero_minutes", true, 100.0, 0, 100.001, false},
                      service_mode_case{"disabled", false, 100.0, 10, 200, false},
                      service_mode_case{"without_start", true, boost::none, 10, 200, false},
                      service_mode_case{"without_duration", true, 100.0, boost::none, 200, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(nwk_service_mode_test, the_tick_ends_the_event_when_the_window_closes) {
    auto settings = enable();
    m_rule->on_network_settings_update_after(settings, at(100));
    EXPECT_EQ(take_sent(), lines{raised_line});
    EXPECT_FALSE(raised("s2")); // no battery-powered anchor there

    // 700 s is still inside the window, so nothing changes.
    m_rule->on_periodic_update(at(700));
    EXPECT_TRUE(sent().empty());
    m_rule->on_periodic_update(at(700.001));
    EXPECT_EQ(take_sent(), lines{cleared_line});
    // The clear is sent only once, because the record is no longer raised.
    m_rule->on_periodic_update(at(701));
    EXPECT_TRUE(sent().empty());
}

TEST_F(nwk_service_mode_test, the_tick_raises_in_service_mode_and_a_new_run_clears_what_the_last_one_raised) {
    m_rule->on_periodic_update(at(100));
    // The settings are stored without any notice to the rule, so only the next tick raises.
    enable(); // no update reaches the rule: the tick finds the window
    m_rule->on_periodic_update(at(101));
    EXPECT_EQ(take_sent(), lines{raised_line});

    // The agent restarts after the window has closed: the alarm stays raised in Redis.
    m_rule = std::make_unique<events::nwk_service_mode>(context(), m_distributor, m_synchronizer, m_logger);
    m_rule->on_periodic_update(at(800));
    EXPECT_EQ(take_sent(), lines{cleared_line});
    m_rule->on_periodic_update(at(801));
    EXPECT_TRUE(sent().empty());
}

TEST_F(nwk_service_mode_test, an_anchor_update_judges_its_own_site) {
    auto settings = enable();
    // With no battery-powered anchor on s1, the site does not qualify even while in service mode.
    node("AA0000000002").set_battery_powered(false);
    m_rule->on_anchor_update_after(anchor("a1"), at(200));
    EXPECT_TRUE(sent().empty());

    // The site's battery-powered anchor may be another one than the updated anchor.
    node("AA0000000002").set_battery_powered(true);
    m_rule->on_anchor_update_after(anchor("a1"), at(200));
    EXPECT_EQ(take_sent(), lines{raised_line});

    // Without network settings for the project the event ends.
    settings.remove();
    m_rule->on_anchor_update_after(anchor("a1"), at(201));
    EXPECT_EQ(sent(), lines{cleared_line});
}

TEST_F(nwk_service_mode_test, battery_anchors_skip_unknown_anchors_missing_macs_and_missing_nodes) {
    node("AA0000000002").set_battery_powered(false);
    EXPECT_FALSE(m_rule->has_battery_anchors(sublocation("s1")));

    auto s1 = sublocation("s1");
    // An anchor uid that is no anchor, and a4 with an empty MAC, are skipped; a5's battery-powered
    // node alone makes s1 qualify.
    s1.add_anchor("ghost");
    add_anchor("a4", "ANCHOR", "");
    add_anchor("a5", "ANCHOR", "AA0000000005");
    node("AA0000000005").set_battery_powered(true);
    EXPECT_TRUE(m_rule->has_battery_anchors(sublocation("s1")));

    // A MAC whose node is gone.
    context().get_nodes().remove("AA0000000005");
    // The MAC is written straight into a5's stored data, so that it names a node that no longer
    // exists; such an anchor does not count.
    redis_context().get_hash(context::anchor::keys::data("a5"))->set("mac", "AA0000000005");
    EXPECT_FALSE(m_rule->has_battery_anchors(sublocation("s1")));
}

TEST_F(nwk_service_mode_test, deleting_a_site_clears_its_event_and_removes_the_record) {
    m_rule->on_network_settings_update_after(enable(), at(100));
    take_sent();
    // Deleting the site clears its raised event before deletion; the after-delete call then
    // removes the record.
    m_rule->on_sublocation_delete_before(sublocation("s1"), at(150));
    EXPECT_EQ(sent(), lines{cleared_line});
    m_rule->on_sublocation_delete_after("s1", at(150));
    EXPECT_FALSE(key_exists("sublocations:s1:NWK_SERVICE_MODE:data"));
}

} // namespace
} // namespace orv::test
