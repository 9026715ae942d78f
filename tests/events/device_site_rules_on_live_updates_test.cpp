/*
 * Runs the battery-level, low-battery and site-disconnected rules behind the real context updater.
 * The updater is fed JSON notifications and parameter messages stamped relative to the base time.
 * The updater changes the context and announces the changes through the synchronizer's
 * distributor, which the rules hear. The tests cover three paths: an unresponsive only bridge
 * disconnecting its site, a heartbeat's low-battery flag, and battery parameter messages
 * deduplicated by the battery-level threshold.
 */
#include "data_synchronization/context_updater.h"
#include "events/site/site_disconnected.h"
#include "events/win/battery_level.h"
#include "events/win/device_low_battery.h"

#include "utils/json.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using lines = std::vector<std::string>;

// The rules behind the real context updater: notifications and parameter
// messages change the context, and the announcements reach the rules through
// the data synchronizer's distributor. Site s1 has one bridge, b1, bound to
// node 0123456789AB.
class rules_on_live_updates_test : public rule_context_fixture {
protected:
    static constexpr const char* bridge_mac = "0123456789AB";

    void SetUp() override {
        rule_context_fixture::SetUp();
        make_site();
        add_anchor("b1", "BRIDGE", bridge_mac);
        m_rules.push_back(
            std::make_unique<events::battery_level>(context(), m_distributor, m_synchronizer, m_logger));
        m_rules.push_back(std::make_unique<events::device_low_battery>(context(), m_distributor, m_synchronizer,
                                                                       m_logger, m_levels));
        m_rules.push_back(
            std::make_unique<events::site_disconnected>(context(), m_distributor, m_synchronizer, m_logger));
        // The updater announces its context changes through the synchronizer's distributor, the
        // same one the rules were given.
        m_updater = std::make_unique<data_synchronization::context_updater>(
            context(), m_synchronizer.distributor(), m_logger);
        m_synchronizer.distributor().notify_sublocation_update_after(sublocation("s1"), at(0));
    }

    // A message `seconds` after the base time.
    static std::string stamp(double seconds) {
        const auto ms = at(seconds).milliseconds_since_epoch();
        // Splits the milliseconds into whole seconds and the rest: 12345 ms gives
        // "ts":12,"ms":345, and the trailing comma joins the rest of the message.
        return R"("ts":)" + std::to_string(ms / 1000) + R"(,"ms":)" + std::to_string(ms % 1000) + ",";
    }
    void notify(double seconds, const std::string& rest) {
        m_updater->on_notify(utils::json_parse("{" + stamp(seconds) + rest + "}"));
    }
    void param_p(double seconds, const std::string& rest) {
        m_updater->on_param_p(utils::json_parse("{" + stamp(seconds) + rest + "}"));
    }
    // An updated WIN_ANCHOR notification for b1 that keeps its bridge type, site and MAC and
    // changes only responsive.
    void bridge_reported(bool responsive, double seconds) {
        notify(seconds, R"("object":"WIN_ANCHOR","action":"updated","plist":{"uid":"b1","name":"B1",)"
                        R"("type":"BRIDGE","position":{"sublocation_uid":"s1"},"node":{"mac_address":")" +
                            std::string(bridge_mac) + R"(","responsive":)" + (responsive ? "true" : "false") +
                            R"(},"project_uid":"p1","company_uid":"c1"})");
    }

    events::device_low_battery::levels m_levels{20, 30};
    std::vector<std::unique_ptr<data_synchronization::context_updates_subscriber>> m_rules;
    std::unique_ptr<data_synchronization::context_updater> m_updater;
};

TEST_F(rules_on_live_updates_test, the_only_bridge_reported_unresponsive_disconnects_its_site) {
    EXPECT_TRUE(sent().empty());
    bridge_reported(false, 10);
    // b1 is the site's only bridge, so its unresponsive report disconnects s1.
    ASSERT_EQ(sent(), lines{"set SITE s1 SITE_DISCONNECTED EMERGENCY"});
    bridge_reported(true, 20);
    ASSERT_EQ(sent(),
              (lines{"set SITE s1 SITE_DISCONNECTED EMERGENCY", "clear SITE s1 SITE_DISCONNECTED EMERGENCY"}));
    // The clear carries the id of the set and the time of the clear.
    EXPECT_EQ(m_distributor.calls[1].id, m_distributor.calls[0].id);
    EXPECT_EQ(m_distributor.calls[1].time_ms, at(20).milliseconds_since_epoch());
}

TEST_F(rules_on_live_updates_test, a_heartbeat_with_a_low_battery_raises_the_low_battery_event) {
    // A heartbeat for the bridge's MAC with batlow on; the flag alone raises, with no percentage.
    notify(10, R"("object":"WIN","action":"HB","mac":")" + std::string(bridge_mac) +
                   R"(","plist":{"parent":"0123456789AB","batlow":true,"sync":true})");
    EXPECT_EQ(take_sent(), lines{"set WIN b1 DEVICE_LOW_BATTERY WARNING"});
    notify(20, R"("object":"WIN","action":"HB","mac":")" + std::string(bridge_mac) +
                   R"(","plist":{"parent":"0123456789AB","batlow":false,"sync":true})");
    EXPECT_EQ(sent(), lines{"clear WIN b1 DEVICE_LOW_BATTERY WARNING"});
}

TEST_F(rules_on_live_updates_test, battery_reports_of_80_76_and_74_percent_are_reported_twice) {
    for (const auto* pr : {"80", "76", "74"}) {
        // All three come at 10 s; 76 is 4 points from 80 and is skipped, while 74 is 6 from 80 and
        // is sent.
        param_p(10,
                R"("mac":")" + std::string(bridge_mac) + R"(","plist":{"bat":{"mv":3700,"pr":)" + pr + "}}");
    }
    EXPECT_EQ(sent(), (lines{"send WIN b1 BATTERY_LEVEL INFO", "send WIN b1 BATTERY_LEVEL INFO"}));
    ASSERT_EQ(m_distributor.calls.size(), 2u);
    EXPECT_EQ(m_distributor.calls[0].battery->pr, 80);
    EXPECT_EQ(m_distributor.calls[1].battery->pr, 74);
}

} // namespace
} // namespace orv::test
