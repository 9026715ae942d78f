#include "context/network_settings.h"
#include "context/tdoa_settings.h"
#include "events/site/nwk_service_mode.h"
#include "events/site/site_disconnected.h"
#include "events/win/anchor_sync_master.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using lines = std::vector<std::string>;

// A site whose child sets list records that were never registered, as a kill in
// the middle of their creation leaves them: anchor a0 in s1 (walked before the
// registered bridge b1), sublocation s0 in l1 and location l0 in p1. The rules
// that walk the site pass over them and judge the registered rest.
class stale_site_members_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        make_site();
        creator().create_tdoa_settings("p1");
        add_anchor("b1", "BRIDGE", "AA0000000001");
        auto bridge_node = node("AA0000000001");
        bridge_node.set_battery_powered(true);
        // Node id 26 synchronising to 1a: to itself, as a master does.
        bridge_node.set_node_id(26);
        bridge_node.get_parameters().set_sf("1a", 7);

        redis().command("HSET anchors:a0:data name a0 type BRIDGE sublocation_uid s1 location_uid l1");
        redis().command("SADD sublocations:s1:anchors a0");
        redis().command("SADD anchors:set_shm_status a0");
        redis().command("HSET sublocations:s0:data location_uid l1");
        redis().command("SADD locations:l1:sublocations s0");
        redis().command("HSET locations:l0:data project_uid p1");
        redis().command("SADD projects:p1:locations l0");
        // Rules read what Redis holds, not what this connection wrote.
        reconnect();
    }

    template <typename Rule>
    std::unique_ptr<Rule> make_rule() {
        return std::make_unique<Rule>(context(), m_distributor, m_synchronizer, m_logger);
    }
};

TEST_F(stale_site_members_test, a_site_update_counts_the_registered_bridges) {
    auto rule = make_rule<events::site_disconnected>();
    rule->on_sublocation_update_after(sublocation("s1"), at(1));

    EXPECT_EQ(raw_hash("sublocations:s1:SITE_DISCONNECTED:bridges_statuses"),
              (std::map<std::string, std::string>{{"b1", "true"}}));
    EXPECT_EQ(sent(), lines{});
}

TEST_F(stale_site_members_test, a_tdoa_settings_update_judges_the_registered_anchors_of_the_project) {
    auto rule = make_rule<events::anchor_sync_master>();
    rule->on_tdoa_settings_update_after(context().get_tdoa_settings().get("p1"), at(300));

    EXPECT_EQ(sent(), lines{"set WIN b1 ANCHOR_SYNC_MASTER WARNING AA0000000001 anchor should NOT be a synch "
                            "master but it is a synch master!"});
}

TEST_F(stale_site_members_test, service_mode_raises_for_the_registered_sites_with_a_battery_anchor) {
    auto settings = creator().create_network_settings("p1");
    settings.set_enabled(true);
    settings.set_enabled_at(at(100));
    settings.set_duration(10);
    auto rule = make_rule<events::nwk_service_mode>();
    rule->on_network_settings_update_after(settings, at(200));

    EXPECT_EQ(sent(), lines{"set SITE s1 NWK_SERVICE_MODE WARNING"});
}

} // namespace
} // namespace orv::test
