/*
 * Tests the site_disconnected rule and its record. The record keeps a site_is_deleting field in
 * the sublocation's data hash and a second hash mapping each counted bridge uid to "true" or
 * "false" for its responsiveness. The rule raises the SITE event when none of s1's counted bridges
 * responds, and clears it when one does. Each test makes the rule and site s1, adds anchors, then
 * drives the sublocation and anchor hooks directly. It checks the lines the distributor recorded
 * and the hashes left in Redis.
 */
#include "events/site/site_disconnected.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {
namespace {

// The two Redis keys the record writes for s1: the data hash and the hash of bridge statuses.
const std::string disconnected_key = "sublocations:s1:SITE_DISCONNECTED:data";
const std::string statuses_key = "sublocations:s1:SITE_DISCONNECTED:bridges_statuses";
// The lines recorded when the rule raises or clears the event for s1; take_sent empties the record
// between steps, sent only reads it.
const std::string disconnected_raised = "set SITE s1 SITE_DISCONNECTED EMERGENCY";
const std::string disconnected_cleared = "clear SITE s1 SITE_DISCONNECTED EMERGENCY";
using lines = std::vector<std::string>;

class site_disconnected_test : public rule_context_fixture {
protected:
    // The rule is built on the fixture's shared context, distributor, synchronizer and logger, and
    // site s1 exists before any test adds anchors to it.
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::site_disconnected>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
    }

    // Both helpers default to 1 s; at() turns the seconds into the time handed to the hook.
    void update_sublocation(double seconds = 1) {
        m_rule->on_sublocation_update_after(sublocation("s1"), at(seconds));
    }
    void update(const std::string& uid, double seconds = 1) {
        m_rule->on_anchor_update_after(anchor(uid), at(seconds));
    }
    // Changing the stored flag alone changes nothing; the rule only reacts once its update hook
    // runs.
    void set_responsive(const std::string& uid, bool responsive) {
        anchor(uid).set_responsive(responsive);
        update(uid);
    }
    // Reads the record for s1 anew, so it reflects what the rule last stored.
    bool raised() { return record<events::site_disconnected_record>("s1").is_raised(); }

    std::unique_ptr<events::site_disconnected> m_rule;
};

// The statuses are walked in uid order (b1 before b2, though b2 was set first). The walk stops as
// soon as the callback returns false and then returns false; a complete walk returns true.
TEST_F(site_disconnected_test, the_record_keeps_a_status_per_bridge_under_the_sublocation) {
    auto info = record<events::site_disconnected_record>("s1");
    EXPECT_EQ(info.get_type(), events::SITE_DISCONNECTED);
    EXPECT_EQ(events::site_disconnected_record::keys::data("s9").as_string(), "sublocations:s9:SITE_DISCONNECTED:data");
    EXPECT_FALSE(info.get_site_is_deleting());
    info.set_site_is_deleting(true);
    EXPECT_EQ(field(disconnected_key, "site_is_deleting"), "true");
    EXPECT_TRUE(info.get_site_is_deleting());

    info.set_bridge_status("b2", false);
    info.set_bridge_status("b1", true);
    info.set_bridge_status("b3", true);
    EXPECT_EQ(raw_hash(statuses_key),
              (std::map<std::string, std::string>{{"b1", "true"}, {"b2", "false"}, {"b3", "true"}}));
    EXPECT_TRUE(info.has_bridge_status("b2"));

    std::vector<std::pair<std::string, bool>> seen;
    // The callback returns false at b2, so b3 is never visited and the call returns false.
    EXPECT_FALSE(info.for_each_bridge_status([&](const std::string& uid, bool responsive) {
        seen.emplace_back(uid, responsive);
        return uid != "b2";
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"b1", true}, {"b2", false}}));

    info.delete_bridge_status("b2");
    EXPECT_FALSE(info.has_bridge_status("b2"));
    // Clearing removes the whole hash key, not just its fields.
    info.clear_bridges_statuses();
    EXPECT_FALSE(key_exists(statuses_key));
    // With no statuses the callback never runs, so its false has no effect and the walk reports
    // true.
    EXPECT_TRUE(info.for_each_bridge_status([](const std::string&, bool) { return false; }));
}

TEST_F(site_disconnected_test, a_site_whose_only_bridge_stops_responding_is_disconnected_until_a_bridge_responds) {
    add_anchor("b1", "BRIDGE", "AA0000000001");
    add_anchor("a1", "ANCHOR", "AA0000000002");
    update_sublocation();
    // b1 is added responsive, so the first count finds a responsive bridge and nothing is sent.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b1", "true"}}));

    // b1 is the only counted bridge, so its going silent raises the event and stores "false".
    set_responsive("b1", false);
    EXPECT_EQ(take_sent(), lines{disconnected_raised});
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b1", "false"}}));

    // Anchors that are not bridges do not count.
    set_responsive("a1", true);
    EXPECT_TRUE(sent().empty());

    // A second bridge that responds reconnects the site.
    add_anchor("b2", "BRIDGE", "AA0000000003");
    // b2 reaches the statuses only through its own update, which stores it as responsive and
    // clears the event.
    update("b2");
    EXPECT_EQ(take_sent(), lines{disconnected_cleared});
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b1", "false"}, {"b2", "true"}}));

    // b1 responds again before b2 goes silent, so one bridge responds at every step and nothing is
    // sent until b1 goes silent too.
    set_responsive("b1", true);
    set_responsive("b2", false);
    EXPECT_TRUE(sent().empty());
    set_responsive("b1", false);
    EXPECT_EQ(sent(), lines{disconnected_raised});
}

TEST_F(site_disconnected_test, a_site_update_recounts_its_bridges) {
    // Without any bridge a site counts as disconnected.
    add_anchor("a1", "ANCHOR", "AA0000000001");
    // a1 is not a bridge, so the count finds none and raises without writing any statuses hash.
    update_sublocation();
    EXPECT_EQ(take_sent(), lines{disconnected_raised});
    EXPECT_FALSE(key_exists(statuses_key));

    // Bridges without a MAC are not counted; the stored statuses are rebuilt.
    add_anchor("b1", "BRIDGE", "");
    add_anchor("b2", "BRIDGE", "AA0000000002");
    // The stale "gone" entry and b1, whose MAC is empty, are both dropped when the sublocation
    // update rebuilds the hash.
    record<events::site_disconnected_record>("s1").set_bridge_status("gone", true);
    update_sublocation();
    EXPECT_EQ(take_sent(), lines{disconnected_cleared});
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b2", "true"}}));
    // A sublocation update also writes the deletion mark as false.
    EXPECT_EQ(field(disconnected_key, "site_is_deleting"), "false");
}

TEST_F(site_disconnected_test, a_bridge_that_becomes_another_kind_of_anchor_is_no_longer_counted) {
    add_anchor("b1", "BRIDGE", "AA0000000001");
    add_anchor("b2", "BRIDGE", "AA0000000002", false);
    update_sublocation();
    EXPECT_TRUE(sent().empty());

    anchor("b1").set_type("ANCHOR");
    // b1's update under its new type removes its status, leaving only the silent b2.
    update("b1");
    EXPECT_EQ(sent(), lines{disconnected_raised});
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b2", "false"}}));
}

TEST_F(site_disconnected_test, losing_the_responsive_bridge_disconnects_the_site) {
    add_anchor("b1", "BRIDGE", "AA0000000001");
    add_anchor("b2", "BRIDGE", "AA0000000002", false);
    update_sublocation();

    // Losing its MAC counts as losing the bridge.
    anchor("b1").set_mac("");
    // An empty MAC makes b1 uncounted, leaving silent b2; restoring the MAC counts it again and
    // clears the event.
    update("b1");
    EXPECT_EQ(take_sent(), lines{disconnected_raised});

    anchor("b1").set_mac("AA0000000001");
    update("b1");
    EXPECT_EQ(take_sent(), lines{disconnected_cleared});
    // The delete hook drops b1's status before judging, so only silent b2 is left.
    m_rule->on_anchor_delete_before(anchor("b1"), at(2));
    EXPECT_EQ(sent(), lines{disconnected_raised});
    EXPECT_EQ(raw_hash(statuses_key), (std::map<std::string, std::string>{{"b2", "false"}}));
}

// Once the deletion mark is set, anchor updates and deletions send nothing and the event stays
// cleared. Deleting the anchors empties the statuses, and the final sublocation hook removes the
// data hash.
TEST_F(site_disconnected_test, a_site_being_deleted_is_not_judged_any_more) {
    add_anchor("b1", "BRIDGE", "AA0000000001", false);
    add_anchor("b2", "BRIDGE", "AA0000000002", false);
    update_sublocation();
    ASSERT_EQ(take_sent(), lines{disconnected_raised});

    // The deletion clears the event first, then its anchors go one by one.
    m_rule->on_sublocation_delete_before(sublocation("s1"), at(2));
    EXPECT_EQ(take_sent(), lines{disconnected_cleared});
    EXPECT_EQ(field(disconnected_key, "site_is_deleting"), "true");
    // A bridge responding during the deletion sends no clear either, since the event is already
    // cleared.
    set_responsive("b1", true);
    m_rule->on_anchor_delete_before(anchor("b1"), at(3));
    m_rule->on_anchor_delete_before(anchor("b2"), at(3));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(raised());
    EXPECT_FALSE(key_exists(statuses_key));

    m_rule->on_sublocation_delete_after("s1", at(4));
    EXPECT_FALSE(key_exists(disconnected_key));
    EXPECT_TRUE(sent().empty());
}

// A sublocation update after the delete hook writes the mark back to false, so the silent b1
// raises again.
TEST_F(site_disconnected_test, a_new_site_update_ends_the_deletion_mark) {
    add_anchor("b1", "BRIDGE", "AA0000000001");
    m_rule->on_sublocation_delete_before(sublocation("s1"), at(2));
    // While the mark is set, b1 going silent sends nothing.
    set_responsive("b1", false);
    EXPECT_TRUE(sent().empty());
    update_sublocation(3);
    EXPECT_EQ(sent(), lines{disconnected_raised});
}

} // namespace
} // namespace orv::test
