/*
 * Checks that deleting a company, project, location, sublocation or anchor through
 * deletion_cascades also removes every record beneath it, and that each removal is announced to
 * the distributor. The fixture builds two company trees, then subscribes a recording subscriber,
 * so each test reads both the ordered notifications and the store's sets and keys afterwards. The
 * expected notifications show a before/after pair for each location and sublocation, only a before
 * for each anchor, and none for projects or companies. Records outside the deleted subtree,
 * including the trackable and node, are expected to stay.
 */
#include "data_synchronization/deletion_cascades.h"

#include "data_synchronization/context_updates_distributor.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_subscriber.h"
#include "utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::Eq;

// Two companies: c1 holds p1 (l1 with s1 {a1, a2} and s2 {a3}) and p2 (l2, empty);
// c2 holds p3 with l3, s3 and a4. A trackable and a node sit beside them.
class deletion_cascades_test : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        auto& c = creator();
        c.create_company("c1");
        c.create_company("c2");
        c.create_project("p1", "c1");
        c.create_project("p2", "c1");
        c.create_project("p3", "c2");
        c.create_location("l1", "p1");
        c.create_location("l2", "p2");
        c.create_location("l3", "p3");
        c.create_sublocation("s1", "l1");
        c.create_sublocation("s2", "l1");
        c.create_sublocation("s3", "l3");
        c.create_anchor("a1", "A1", "anchor", "s1", "l1", "p1", "c1");
        c.create_anchor("a2", "A2", "anchor", "s1", "l1", "p1", "c1");
        c.create_anchor("a3", "A3", "bridge", "s2", "l1", "p1", "c1");
        c.create_anchor("a4", "A4", "anchor", "s3", "l3", "p3", "c2");
        c.create_trackable("t1", "T1", "p1", "c1");
        c.create_node("00:00:00:00:00:01");
        // The recorder is subscribed after all records exist, so it hears only what the test
        // itself triggers.
        m_distributor.add_subscriber(m_heard);
    }

    utils::logger m_logger = make_quiet_logger();
    data_synchronization::context_updates_distributor m_distributor{m_logger};
    recording_subscriber m_heard;
    const utils::timestamp m_stamp = utils::timestamp::from_milliseconds(1614834367891);
};

TEST_F(deletion_cascades_test, company_takes_its_whole_tree_with_it) {
    data_synchronization::deletion_cascades cascades(context(), m_distributor);
    cascades.delete_company(context().get_companies().get("c1"), m_stamp);

    // The walk is depth first: a location's before comes ahead of its sublocations, and each
    // sublocation's before comes ahead of its anchors. An after closes each level once its
    // children are gone. p2's only location, l2, has no sublocations, so it yields just its own
    // pair.
    EXPECT_THAT(m_heard.heard, ElementsAre("location_delete_before l1",
                                           "sublocation_delete_before s1",
                                           "anchor_delete_before a1",
                                           "anchor_delete_before a2",
                                           "sublocation_delete_after s1",
                                           "sublocation_delete_before s2",
                                           "anchor_delete_before a3",
                                           "sublocation_delete_after s2",
                                           "location_delete_after l1",
                                           "location_delete_before l2",
                                           "location_delete_after l2"));
    EXPECT_THAT(m_heard.stamps, Each(Eq(1614834367891)));

    EXPECT_THAT(members("companies:set"), ElementsAre("c2"));
    EXPECT_THAT(members("projects:set"), ElementsAre("p3"));
    EXPECT_THAT(members("locations:set"), ElementsAre("l3"));
    EXPECT_THAT(members("sublocations:set"), ElementsAre("s3"));
    EXPECT_THAT(members("anchors:set"), ElementsAre("a4"));
    // No key of a removed record is left behind.
    for (const auto& key : all_keys()) {
        // Colons on both sides make ":c1:" match keys such as "companies:c1:projects" without
        // matching the shared "companies:set" key or c2's keys.
        for (const auto* gone : {":c1:", ":p1:", ":p2:", ":l1:", ":l2:", ":s1:", ":s2:", ":a1:", ":a2:", ":a3:"}) {
            EXPECT_EQ(key.find(gone), std::string::npos) << key;
        }
    }
    // Untouched by the cascade.
    EXPECT_THAT(members("trackables:set"), ElementsAre("t1"));
    EXPECT_THAT(members("nodes:set"), ElementsAre("00:00:00:00:00:01"));
    EXPECT_THAT(members("companies:c2:projects"), ElementsAre("p3"));
    EXPECT_THAT(members("sublocations:s3:anchors"), ElementsAre("a4"));
}

// Deletes bottom up and checks after each step that the deleted id has left its parent's child
// list.
TEST_F(deletion_cascades_test, each_level_removes_itself_from_its_parent) {
    data_synchronization::deletion_cascades cascades(context(), m_distributor);

    cascades.delete_anchor(context().get_anchors().get("a1"), m_stamp);
    EXPECT_THAT(members("sublocations:s1:anchors"), ElementsAre("a2"));

    // s1 now lists only a2, so the cascade from s1 announces a2 alone.
    cascades.delete_sublocation(context().get_sublocations().get("s1"), m_stamp);
    EXPECT_THAT(members("locations:l1:sublocations"), ElementsAre("s2"));

    // l1 still lists s2, which still holds a3, so that subtree is walked here.
    cascades.delete_location(context().get_locations().get("l1"), m_stamp);
    EXPECT_THAT(members("projects:p1:locations"), ElementsAre());

    // p1 has no locations left at this point, so this step adds nothing to the heard list.
    cascades.delete_project(context().get_projects().get("p1"), m_stamp);
    EXPECT_THAT(members("companies:c1:projects"), ElementsAre("p2"));

    EXPECT_THAT(m_heard.heard, ElementsAre("anchor_delete_before a1",
                                           "sublocation_delete_before s1",
                                           "anchor_delete_before a2",
                                           "sublocation_delete_after s1",
                                           "location_delete_before l1",
                                           "sublocation_delete_before s2",
                                           "anchor_delete_before a3",
                                           "sublocation_delete_after s2",
                                           "location_delete_after l1"));
    EXPECT_THAT(members("anchors:set"), ElementsAre("a4"));
    // Only p1 leaves the projects set; p2 and p3 are untouched by the four deletions.
    EXPECT_THAT(members("projects:set"), ElementsAre("p2", "p3"));
}

TEST_F(deletion_cascades_test, a_listed_child_that_is_no_longer_registered_is_passed_over) {
    // s2 lost its registration but is still listed by l1.
    redis().command("SREM sublocations:set s2");
    reconnect();
    data_synchronization::deletion_cascades cascades(context(), m_distributor);
    cascades.delete_location(context().get_locations().get("l1"), m_stamp);

    // s2 and its anchor a3 get no notifications at all: the unregistered child is skipped, and
    // l1's deletion still completes.
    EXPECT_THAT(m_heard.heard, ElementsAre("location_delete_before l1",
                                           "sublocation_delete_before s1",
                                           "anchor_delete_before a1",
                                           "anchor_delete_before a2",
                                           "sublocation_delete_after s1",
                                           "location_delete_after l1"));
    EXPECT_THAT(members("locations:set"), ElementsAre("l2", "l3"));
}

} // namespace
} // namespace orv::test
