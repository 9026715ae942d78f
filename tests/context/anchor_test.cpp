/*
 * Exercises anchor records kept in Redis: each anchor is a hash under anchors:<uid>:data,
 * registered in anchors:set, linked from its sublocation's anchors set and paired with an entry in
 * anchors:set_shm_status, while its mac field and the node's anchor_uid field form a two-sided
 * binding. Tests drive the context API and then inspect raw keys on the server. That pins down
 * both the stored layout and the order of writes, including what is left behind when a step fails
 * midway through create, set_mac or remove.
 */
#include "context/anchor.h"

#include "context/node.h"
#include "context/objects_creator.h"
#include "support/context_fixture.h"
#include "support/expectations.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

using strings = std::vector<std::string>;
using fields = std::map<std::string, std::string>;

// Text of the check made when an anchor is placed in a sublocation id that is not registered.
const std::string sublocation_missing = "_context.get_sublocations().is_exists( _sublocation_uid )";
// Text of the node-side check that rejects binding from an anchor whose uid is not registered; an
// empty uid passes it.
const std::string anchor_unregistered = "_uid.empty() || m_context.get_anchors().is_exists( _uid )";

class anchor_test : public context_fixture {
protected:
    // create() relies on s1 existing after the small site is built; s2 is added in l1 so anchors
    // have somewhere to move.
    void SetUp() override {
        context_fixture::SetUp();
        auto& creator = ctx().get_objects_creator();
        create_small_site(creator);
        creator.create_sublocation("s2", "l1");
    }

    // Creates a BRIDGE anchor named after its uid in l1, p1 and c1; the sublocation defaults to s1
    // but can name an unregistered one to trigger the check.
    orv::context::anchor create(const std::string& uid, const std::string& sublocation = "s1") {
        return ctx().get_objects_creator().create_anchor(uid, "Anchor " + uid, "BRIDGE",
                                                         sublocation, "l1", "p1", "c1");
    }
    void create_node(const std::string& mac) { ctx().get_objects_creator().create_node(mac); }

    orv::context::anchor anchor(const std::string& uid) { return ctx().get_anchors().get(uid); }
    // These helpers read hash fields straight from the server, so they show what is stored rather
    // than what an anchor object reports.
    std::string anchor_mac(const std::string& uid) {
        return raw_field(server(), "anchors:" + uid + ":data", "mac");
    }
    std::string node_anchor(const std::string& mac) {
        return raw_field(server(), "nodes:" + mac + ":data", "anchor_uid");
    }
};

TEST_F(anchor_test, create_writes_fields_links_shm_status_and_registers) {
    auto a = create("a1");

    // mac starts empty, so a new anchor is bound to no node.
    EXPECT_EQ(raw_fields(server(), "anchors:a1:data"),
              (fields{{"name", "Anchor a1"}, {"type", "BRIDGE"}, {"mac", ""},
                      {"sublocation_uid", "s1"}, {"location_uid", "l1"}, {"project_uid", "p1"},
                      {"company_uid", "c1"}}));
    EXPECT_EQ(raw_members(server(), "anchors:set"), strings{"a1"});
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a1"});
    EXPECT_EQ(raw_members(server(), "anchors:set_shm_status"), strings{"a1"});
    EXPECT_TRUE(ctx().get_shm_statuses().is_exists("a1"));

    auto read = anchor("a1");
    EXPECT_EQ(read.get_uid(), "a1");
    EXPECT_EQ(read.get_name(), "Anchor a1");
    EXPECT_EQ(read.get_type(), "BRIDGE");
    EXPECT_EQ(read.get_mac(), "");
    EXPECT_EQ(read.get_sublocation_uid(), "s1");
    EXPECT_EQ(read.get_location_uid(), "l1");
    EXPECT_EQ(read.get_project_uid(), "p1");
    EXPECT_EQ(read.get_company_uid(), "c1");
    // is_responsive is not among the stored fields, yet it reads as false.
    EXPECT_FALSE(read.get_responsive());
}

TEST_F(anchor_test, create_in_unregistered_sublocation_writes_nothing) {
    // Snapshot of every key, so the failed sublocation check must leave the key set exactly as it
    // was.
    const auto before = raw_keys(server());
    expect_check_failed([&] { create("a1", "s9"); }, sublocation_missing);
    EXPECT_EQ(raw_keys(server()), before);
    EXPECT_FALSE(ctx().get_anchors().is_exists("a1"));
}

TEST_F(anchor_test, create_registers_the_anchor_only_after_everything_else) {
    // The shm status id set holds a string: creating the shm status fails,
    // after the anchor's own fields and sublocation link were written.
    server().command("SET anchors:set_shm_status broken");
    EXPECT_THROW(create("a1"), orv::exception);

    // The partial write stays: the data hash and sublocation link survive, but without
    // registration the anchor is invisible through the context.
    EXPECT_TRUE(raw_exists(server(), "anchors:a1:data"));
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a1"});
    EXPECT_EQ(raw_members(server(), "anchors:set"), strings{});
    EXPECT_FALSE(ctx().get_anchors().is_exists("a1"));
}

TEST_F(anchor_test, get_of_unregistered_id_fails_even_with_a_data_hash) {
    // A data hash alone does not make an anchor exist; registration in anchors:set decides whether
    // get succeeds.
    server().command("HSET anchors:a9:data name ghost");
    reconnect();
    expect_exception([&] { ctx().get_anchors().get("a9"); },
                     "The orv::context::anchor with id 'a9' does not exist");
}

TEST_F(anchor_test, plain_setters_write_their_fields) {
    auto a = create("a1");
    a.set_name("North");
    a.set_type("ANCHOR");
    a.set_location_uid("l7");
    a.set_project_uid("p7");
    a.set_company_uid("c7");
    // Booleans are stored as the strings "true" and "false".
    a.set_responsive(true);

    auto stored = raw_fields(server(), "anchors:a1:data");
    EXPECT_EQ(stored["name"], "North");
    EXPECT_EQ(stored["type"], "ANCHOR");
    EXPECT_EQ(stored["location_uid"], "l7");
    EXPECT_EQ(stored["project_uid"], "p7");
    EXPECT_EQ(stored["company_uid"], "c7");
    EXPECT_EQ(stored["is_responsive"], "true");
    EXPECT_EQ(stored["sublocation_uid"], "s1"); // copies only: no link moved
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a1"});

    a.set_responsive(false);
    EXPECT_EQ(raw_field(server(), "anchors:a1:data", "is_responsive"), "false");
    EXPECT_FALSE(anchor("a1").get_responsive());
}

TEST_F(anchor_test, moving_to_another_sublocation_moves_the_link) {
    auto a = create("a1");
    create("a2");
    // The move takes a1 out of the old sublocation's set and adds it to the new one; a2 shows that
    // only a1 left s1.
    a.set_sublocation_uid("s2");

    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a2"});
    EXPECT_EQ(raw_members(server(), "sublocations:s2:anchors"), strings{"a1"});
    EXPECT_EQ(raw_field(server(), "anchors:a1:data", "sublocation_uid"), "s2");
}

TEST_F(anchor_test, moving_to_unregistered_sublocation_changes_nothing) {
    auto a = create("a1");
    // The check fails before any write, so both the link and the field keep s1.
    expect_exception([&] { a.set_sublocation_uid("s9"); },
                     "The orv::context::sublocation with id 's9' does not exist");
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a1"});
    EXPECT_EQ(raw_field(server(), "anchors:a1:data", "sublocation_uid"), "s1");
}

// The old sublocation is gone, yet moving out of it still succeeds.
TEST_F(anchor_test, moving_out_of_a_removed_sublocation) {
    auto a = create("a1");
    ctx().get_sublocations().remove("s1");
    a.set_sublocation_uid("s2");
    EXPECT_EQ(raw_members(server(), "sublocations:s2:anchors"), strings{"a1"});
    EXPECT_EQ(anchor("a1").get_sublocation_uid(), "s2");
}

TEST_F(anchor_test, set_mac_binds_rebinds_and_unbinds_on_both_sides) {
    create_node("m1");
    create_node("m2");
    auto a = create("a1");

    a.set_mac("m1");
    EXPECT_EQ(anchor_mac("a1"), "m1");
    EXPECT_EQ(node_anchor("m1"), "a1");
    EXPECT_EQ(ctx().get_nodes().get("m1").get_anchor_uid(), "a1");

    a.set_mac("m2"); // the old node is released
    EXPECT_EQ(anchor_mac("a1"), "m2");
    EXPECT_EQ(node_anchor("m1"), "");
    EXPECT_EQ(node_anchor("m2"), "a1");

    a.set_mac("zz:unregistered"); // unbinds
    // Both sides are cleared: the anchor's mac becomes empty rather than holding the unregistered
    // value, and m2 is released.
    EXPECT_EQ(anchor_mac("a1"), "");
    EXPECT_EQ(node_anchor("m2"), "");
    EXPECT_EQ(anchor("a1").get_mac(), "");
}

// get_node hands out a node object kept by the anchor: repeated calls return the same address, it
// reads current stored state, and it is rebuilt when the mac changes.
TEST_F(anchor_test, get_node_is_shared_by_the_readers_of_one_anchor_and_follows_its_mac) {
    create_node("m1");
    create_node("m2");
    auto a = create("a1");
    // With no mac bound the lookup uses the empty id and fails.
    EXPECT_EQ(error_of([&] { a.get_node(); }),
              "The orv::context::node with id '' does not exist");

    a.set_mac("m1");
    const auto* first = &a.get_node();
    EXPECT_EQ(first->get_mac(), "m1");
    EXPECT_EQ(&a.get_node(), first); // built once
    // Writes through another record of the node are seen.
    ctx().get_nodes().get("m1").set_hw("hw-2");
    EXPECT_EQ(a.get_node().get_hw(), "hw-2");

    a.set_mac("m2");
    EXPECT_EQ(a.get_node().get_mac(), "m2");

    // A node removed since is not handed out (its removal unbound the anchor).
    ctx().get_nodes().get("m2").remove();
    EXPECT_EQ(error_of([&] { a.get_node(); }), "The orv::context::node with id '' does not exist");
}

// Setting the mac already stored sends only the node's anchor_uid write; the anchor's own field is
// not rewritten and the node is not released first.
TEST_F(anchor_test, set_mac_with_the_stored_mac_only_resets_the_back_link) {
    create_node("m1");
    auto a = create("a1");
    a.set_mac("m1");

    // A second context whose writes are recorded, so the test sees exactly which commands set_mac
    // sends.
    auto& recording = recording_context();
    auto same = recording.get_anchors().get("a1");
    recorder().clear_writes();
    same.set_mac("m1");
    EXPECT_EQ(recorder().writes(), strings{"HSET nodes:m1:data anchor_uid a1"});
    EXPECT_EQ(anchor_mac("a1"), "m1");
    EXPECT_EQ(node_anchor("m1"), "a1");
}

TEST_F(anchor_test, binding_a_node_held_by_another_anchor_takes_it_over) {
    create_node("m1");
    create_node("m2");
    auto a1 = create("a1");
    auto a2 = create("a2");
    a1.set_mac("m1");

    // Taking over a node clears the previous owner's mac, so each node has at most one anchor
    // claiming it.
    a2.set_mac("m1");
    EXPECT_EQ(node_anchor("m1"), "a2");
    EXPECT_EQ(anchor_mac("a2"), "m1");
    EXPECT_EQ(anchor_mac("a1"), ""); // no longer claims the node

    // a1 moving on or going away leaves a2's binding alone.
    a1.set_mac("m2");
    EXPECT_EQ(node_anchor("m1"), "a2");
    ctx().get_anchors().remove("a1");
    EXPECT_EQ(node_anchor("m1"), "a2");
    // m2 was a1's node, so removing a1 released it.
    EXPECT_EQ(node_anchor("m2"), "");
    EXPECT_EQ(anchor_mac("a2"), "m1");
}

TEST_F(anchor_test, binding_from_an_unregistered_anchor_fails_in_the_node_check) {
    create_node("m1");
    auto a1 = create("a1");
    a1.set_mac("m1");

    // Built directly and never created, so it has no registration; the node rejects the binding
    // and neither side is written.
    orv::context::anchor ghost("ghost", redis_context(), ctx());
    expect_check_failed([&] { ghost.set_mac("m1"); }, anchor_unregistered);
    EXPECT_EQ(node_anchor("m1"), "a1");
    EXPECT_EQ(anchor_mac("a1"), "m1");
    EXPECT_FALSE(raw_exists(server(), "anchors:ghost:data"));
}

TEST_F(anchor_test, removing_a_bound_node_unbinds_the_anchor) {
    create_node("m1");
    auto a = create("a1");
    a.set_mac("m1");

    ctx().get_nodes().remove("m1");
    EXPECT_TRUE(ctx().get_anchors().is_exists("a1"));
    EXPECT_EQ(anchor_mac("a1"), "");
    EXPECT_EQ(raw_members(server(), "nodes:set"), strings{});
    EXPECT_FALSE(raw_exists(server(), "nodes:m1:data"));
}

TEST_F(anchor_test, a_mac_naming_an_unregistered_node_fails_on_release) {
    create_node("m1");
    create("a1").set_mac("m1");
    server().command("SREM nodes:set m1");
    reconnect();

    // Releasing the old node looks it up before the new mac is written, so a mac naming an
    // unregistered node makes the whole call fail and leaves the field as it was.
    expect_exception([&] { anchor("a1").set_mac(""); },
                     "The orv::context::node with id 'm1' does not exist");
    EXPECT_EQ(anchor_mac("a1"), "m1");
}

TEST_F(anchor_test, remove_unregisters_unlinks_releases_and_deletes) {
    create_node("m1");
    create("a2");
    auto a = create("a1");
    a.set_mac("m1");

    // Removal unregisters the anchor, releases its node, unlinks it from its sublocation, drops
    // its shm status and deletes its data hash; the node itself stays registered.
    ctx().get_anchors().remove("a1");
    EXPECT_EQ(raw_members(server(), "anchors:set"), strings{"a2"});
    EXPECT_EQ(node_anchor("m1"), "");
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{"a2"});
    EXPECT_EQ(raw_members(server(), "anchors:set_shm_status"), strings{"a2"});
    EXPECT_FALSE(raw_exists(server(), "anchors:a1:data"));
    EXPECT_TRUE(ctx().get_nodes().is_exists("m1"));
}

TEST_F(anchor_test, remove_without_shm_status_fails_after_unlinking) {
    create_node("m1");
    create("a1").set_mac("m1");
    server().command("SREM anchors:set_shm_status a1");
    reconnect();

    // Unregistering, releasing and unlinking happen before the shm status check, so they stay
    // done, while the data hash deletion after it never runs.
    expect_check_failed([&] { ctx().get_anchors().remove("a1"); }, "is_exists( _id )");
    EXPECT_EQ(raw_members(server(), "anchors:set"), strings{});
    EXPECT_EQ(node_anchor("m1"), "");
    EXPECT_EQ(raw_members(server(), "sublocations:s1:anchors"), strings{});
    EXPECT_TRUE(raw_exists(server(), "anchors:a1:data"));
}

TEST_F(anchor_test, remove_after_its_sublocation_was_removed) {
    create("a1");
    ctx().get_sublocations().remove("s1");
    // Removal still succeeds when the anchor's sublocation no longer exists.
    ctx().get_anchors().remove("a1");
    EXPECT_EQ(raw_members(server(), "anchors:set"), strings{});
    EXPECT_EQ(raw_members(server(), "anchors:set_shm_status"), strings{});
    EXPECT_FALSE(raw_exists(server(), "anchors:a1:data"));
}

} // namespace
} // namespace orv::test
