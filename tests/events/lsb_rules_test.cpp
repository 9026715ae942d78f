#include "events/site/lsb_autostart_disabled.h"
#include "events/site/lsb_started.h"
#include "events/site/lsb_stopped.h"

#include "context/events/event_record.h"
#include "context/tdoa_settings.h"
#include "events/site/lsb_rule.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using events::lsb_started_record;
using events::lsb_stopped_record;
using lines = std::vector<std::string>;

const std::string stopped_line = "set_paired SITE s1 LSB_STOPPED CRITICAL";
const std::string started_line = "clear_paired SITE s1 LSB_STARTED INFO";
const std::string autostart_line = "send SITE s1 LSB_AUTOSTART_DISABLED WARNING LSB started without autostart";

// The three rules of the location service, built in the order the agent
// builds them. Site s1 (project p1) has the masters m1 and m2, site s2 (of
// another project) the running master m3; all three are listed in the TDOA
// settings of p1, whose autostart is off.
class lsb_rules_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_started = std::make_unique<events::lsb_started>(context(), m_distributor, m_synchronizer, m_logger);
        m_stopped = std::make_unique<events::lsb_stopped>(context(), m_distributor, m_synchronizer, m_logger);
        m_autostart =
            std::make_unique<events::lsb_autostart_disabled>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
        creator().create_project("p2", "c1");
        creator().create_location("l2", "p2");
        creator().create_sublocation("s2", "l2");
        add_anchor("m1", "ANCHOR", "AA0000000001");
        add_anchor("m2", "BRIDGE", "AA0000000002");
        add_anchor("m3", "ANCHOR", "AA0000000003", true, "s2");
        add_anchor("a4", "ANCHOR", "AA0000000004");
        auto settings = creator().create_tdoa_settings("p1");
        for (const auto* uid : {"m1", "m2", "m3"}) {
            settings.add_master(uid);
        }
        set_sf("AA0000000001", "0000");
        set_sf("AA0000000002", "0000");
        set_sf("AA0000000003", "0101");
        set_sf("AA0000000004", "0000");
    }

    void set_sf(const std::string& mac, const std::string& address) {
        node(mac).get_parameters().set_sf(address, 1);
    }
    context::tdoa_settings settings() { return context().get_tdoa_settings().get("p1"); }

    // Every rule hears the change, as from the data synchronizer.
    void settings_updated(double seconds) {
        m_started->on_tdoa_settings_update_after(settings(), at(seconds));
        m_stopped->on_tdoa_settings_update_after(settings(), at(seconds));
    }
    void anchor_updated(const std::string& uid, double seconds) {
        m_started->on_anchor_update_after(anchor(uid), at(seconds));
        m_stopped->on_anchor_update_after(anchor(uid), at(seconds));
    }
    void delete_site(double seconds) {
        m_started->on_sublocation_delete_before(sublocation("s1"), at(seconds));
        m_stopped->on_sublocation_delete_before(sublocation("s1"), at(seconds));
        m_started->on_sublocation_delete_after("s1", at(seconds));
        m_stopped->on_sublocation_delete_after("s1", at(seconds));
        m_autostart->on_sublocation_delete_after("s1", at(seconds));
    }

    std::unique_ptr<events::lsb_started> m_started;
    std::unique_ptr<events::lsb_stopped> m_stopped;
    std::unique_ptr<events::lsb_autostart_disabled> m_autostart;
};

TEST_F(lsb_rules_test, all_masters_stopped_then_started_again_with_autostart_off) {
    settings_updated(400);
    EXPECT_EQ(take_sent(), lines{stopped_line});
    const auto stop_id = record<lsb_stopped_record>("s1").get_id();
    EXPECT_FALSE(record<lsb_started_record>("s1").is_raised());

    // Nothing more while they stay stopped; one running master is not enough.
    settings_updated(401);
    set_sf("AA0000000001", "0A0B");
    settings_updated(402);
    EXPECT_TRUE(sent().empty());

    set_sf("AA0000000002", "0C0D");
    settings_updated(403);
    const auto calls = m_distributor.calls;
    EXPECT_EQ(take_sent(), (lines{started_line, autostart_line}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, stop_id); // the start ends the stop event
    EXPECT_FALSE(record<lsb_stopped_record>("s1").is_raised());
    EXPECT_TRUE(record<lsb_started_record>("s1").is_raised());

    // Started stays started; stopping again raises a new stop event.
    settings_updated(404);
    EXPECT_TRUE(sent().empty());
    set_sf("AA0000000001", "0000");
    set_sf("AA0000000002", "0000");
    settings_updated(405);
    EXPECT_EQ(sent(), lines{stopped_line});
    EXPECT_NE(record<lsb_stopped_record>("s1").get_id(), stop_id);
    EXPECT_FALSE(record<lsb_started_record>("s1").is_raised());
}

TEST_F(lsb_rules_test, with_autostart_on_the_start_comes_alone) {
    settings().set_autostart(true);
    set_sf("AA0000000001", "0A0B");
    set_sf("AA0000000002", "0C0D");
    settings_updated(400);
    EXPECT_EQ(sent(), lines{started_line});
    EXPECT_FALSE(key_exists("sublocations:s1:LSB_AUTOSTART_DISABLED:data"));
}

TEST_F(lsb_rules_test, a_site_whose_masters_all_belong_to_other_sites_raises_neither_event) {
    settings().clear_masters();
    settings().add_master("m3");
    settings_updated(400);
    set_sf("AA0000000003", "0000");
    settings_updated(401);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(record<lsb_started_record>("s1").is_raised());
    EXPECT_FALSE(record<lsb_stopped_record>("s1").is_raised());
}

TEST_F(lsb_rules_test, masters_without_an_anchor_or_a_node) {
    // A listed master that is no anchor: the site cannot count as started,
    // and it does not keep the site from counting as stopped.
    settings().add_master("ghost");
    set_sf("AA0000000001", "0A0B");
    set_sf("AA0000000002", "0C0D");
    settings_updated(400);
    EXPECT_TRUE(sent().empty());

    // A master of the site without a node: neither started nor running.
    settings().clear_masters();
    settings().add_master("m1");
    settings().add_master("m2");
    set_sf("AA0000000001", "0000");
    context().get_nodes().remove("AA0000000002"); // m2 keeps no MAC
    settings_updated(401);
    EXPECT_EQ(take_sent(), lines{stopped_line});
    set_sf("AA0000000001", "0A0B");
    settings_updated(402);
    EXPECT_TRUE(sent().empty());
}

TEST_F(lsb_rules_test, anchor_updates_judge_only_after_the_warm_up_and_only_for_masters) {
    anchor_updated("m1", 299.999); // the agent started at 0 s
    EXPECT_TRUE(sent().empty());
    node("AA0000000001").set_announce_time(at(200));
    anchor_updated("m1", 499.999); // its node was announced at 200 s
    EXPECT_TRUE(sent().empty());
    anchor_updated("a4", 500); // not a master
    EXPECT_TRUE(sent().empty());
    anchor_updated("m1", 500);
    EXPECT_EQ(take_sent(), lines{stopped_line});

    // A master without a node needs only the agent's warm-up.
    set_sf("AA0000000001", "0A0B");
    set_sf("AA0000000002", "0C0D");
    anchor("a4").set_mac("");
    settings().add_master("a4");
    anchor_updated("a4", 300);
    EXPECT_TRUE(sent().empty()); // a4 has no node: the site cannot count as started
    settings().clear_masters();
    settings().add_master("m1");
    settings().add_master("m2");
    anchor_updated("m2", 300);
    EXPECT_EQ(sent(), (lines{started_line, autostart_line}));
}

TEST_F(lsb_rules_test, deleting_a_site_ends_a_started_site_once_more_and_then_judges_it_no_more) {
    set_sf("AA0000000001", "0A0B");
    set_sf("AA0000000002", "0C0D");
    settings_updated(400);
    take_sent();
    const auto start_id = record<lsb_started_record>("s1").get_id();

    m_started->on_sublocation_delete_before(sublocation("s1"), at(500));
    m_stopped->on_sublocation_delete_before(sublocation("s1"), at(500));
    const auto calls = m_distributor.calls;
    EXPECT_EQ(take_sent(), (lines{started_line, autostart_line}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].id, start_id); // no stop event was raised: a fresh uid

    set_sf("AA0000000001", "0000");
    set_sf("AA0000000002", "0000");
    settings_updated(501);
    anchor_updated("m1", 502);
    EXPECT_TRUE(sent().empty());

    m_started->on_sublocation_delete_after("s1", at(503));
    m_stopped->on_sublocation_delete_after("s1", at(503));
    m_autostart->on_sublocation_delete_after("s1", at(503));
    EXPECT_TRUE(sent().empty());
    for (const auto* kind : {"LSB_STARTED", "LSB_STOPPED", "LSB_AUTOSTART_DISABLED"}) {
        EXPECT_FALSE(key_exists(std::string("sublocations:s1:") + kind + ":data")) << kind;
    }
}

TEST_F(lsb_rules_test, deleting_a_stopped_site_sends_nothing) {
    settings_updated(400);
    take_sent();
    delete_site(500);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists("sublocations:s1:LSB_STOPPED:data"));
}

TEST_F(lsb_rules_test, the_autostart_rule_hears_paired_clears_only_while_it_exists) {
    m_autostart.reset();
    set_sf("AA0000000001", "0A0B");
    set_sf("AA0000000002", "0C0D");
    settings_updated(400);
    EXPECT_EQ(sent(), lines{started_line});
}

} // namespace
} // namespace orv::test
