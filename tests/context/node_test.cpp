/*
 * Tests the node record: creation writes default fields and registers the mac, and plain and
 * optional fields round-trip through the data hash. The anchor and trackable links accept only
 * empty or registered uids. Removal empties the mac on the anchor and trackable that point at the
 * node, deletes every key under the node's prefix and drops the node from the id set. Removal
 * throws, leaving the node registered, when its anchor_uid names an anchor that is not registered.
 */
#include "context/node.h"

#include "context/anchor.h"
#include "context/objects_creator.h"
#include "support/context_fixture.h"
#include "context/trackable.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv::test {
namespace {

using strings = std::vector<std::string>;
using fields = std::map<std::string, std::string>;
using orv::utils::timestamp;

class node_test : public context_fixture {
protected:
    orv::context::node create(const std::string& mac) { return creator().create_node(mac); }
    orv::context::node node(const std::string& mac) { return ctx().get_nodes().get(mac); }
    // Reads the node's data hash raw; keys embed the mac, so a mac with colons gives keys such as
    // nodes:00:11:data.
    fields data(const std::string& mac) { return raw_fields(server(), "nodes:" + mac + ":data"); }

    void create_anchor(const std::string& uid) {
        // Builds the shared site only when s1 is not yet registered, so a second anchor reuses the
        // existing sublocation and its parents.
        if (!ctx().get_sublocations().is_exists("s1")) {
            create_small_site(creator());
        }
        creator().create_anchor(uid, uid, "ANCHOR", "s1", "l1", "p1", "c1");
    }
};

TEST_F(node_test, create_writes_defaults_and_registers) {
    create("00:11");
    // Creation writes seven defaults; uid, name, trackable_uid and the times are not written.
    EXPECT_EQ(data("00:11"), (fields{{"node_id", "0"}, {"anchor_uid", ""}, {"hw", ""}, {"sw", ""},
                                     {"parent", ""}, {"battery_powered", "false"},
                                     {"low_bat", "false"}}));
    EXPECT_EQ(raw_members(server(), "nodes:set"), strings{"00:11"});
    EXPECT_EQ(raw_keys(server()), (strings{"nodes:00:11:data", "nodes:set"}));

    auto n = node("00:11");
    EXPECT_EQ(n.get_mac(), "00:11");
    EXPECT_EQ(n.get_node_id(), 0);
    EXPECT_FALSE(n.get_low_bat());
    EXPECT_FALSE(n.get_battery_powered());
    // Unwritten fields read as defaults: no name, the epoch for times and empty uids.
    EXPECT_EQ(n.get_name(), boost::none);
    EXPECT_EQ(n.get_announce_time(), timestamp());
    EXPECT_EQ(n.get_last_WIN_notify_time(), timestamp());
    EXPECT_EQ(n.get_anchor_uid(), "");
    EXPECT_EQ(n.get_trackable_uid(), "");
}

TEST_F(node_test, text_number_and_flag_fields) {
    auto n = create("m1");
    n.set_uid("node-uid");
    n.set_hw("hw2");
    n.set_sw("5.1");
    n.set_parent("0x0001");
    n.set_node_id(-42);
    n.set_low_bat(true);
    n.set_battery_powered(true);

    auto stored = data("m1");
    EXPECT_EQ(stored["uid"], "node-uid");
    EXPECT_EQ(stored["hw"], "hw2");
    EXPECT_EQ(stored["sw"], "5.1");
    EXPECT_EQ(stored["parent"], "0x0001");
    // Negative ids are stored as signed decimal text, and flags as true or false.
    EXPECT_EQ(stored["node_id"], "-42");
    EXPECT_EQ(stored["low_bat"], "true");
    EXPECT_EQ(stored["battery_powered"], "true");

    auto read = node("m1");
    EXPECT_EQ(read.get_uid(), "node-uid");
    EXPECT_EQ(read.get_node_id(), -42);
    EXPECT_TRUE(read.get_low_bat());
    EXPECT_TRUE(read.get_battery_powered());
}

TEST_F(node_test, optional_texts_keep_absent_and_empty_apart) {
    using setter = void (orv::context::node::*)(const boost::optional<std::string>&);
    using getter = boost::optional<std::string> (orv::context::node::*)() const;
    struct field_case {
        const char* field;
        setter set;
        getter get;
    };
    const field_case cases[] = {
        {"name", &orv::context::node::set_name, &orv::context::node::get_name},
        {"project_uid", &orv::context::node::set_project_uid, &orv::context::node::get_project_uid},
        {"company_uid", &orv::context::node::set_company_uid, &orv::context::node::get_company_uid},
    };
    auto n = create("m1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        (n.*c.set)(std::string("x"));
        // A present value is stored followed by a space: "x" becomes "x ", and an empty string
        // becomes " ".
        EXPECT_EQ(data("m1")[c.field], "x ");
        (n.*c.set)(std::string());
        EXPECT_EQ(data("m1")[c.field], " ");
        // A single space reads back as a present empty string, not as absent.
        EXPECT_EQ((node("m1").*c.get)(), std::string());
        (n.*c.set)(boost::none);
        // Absent is stored as empty text and reads back as none.
        EXPECT_EQ(data("m1")[c.field], "");
        EXPECT_EQ((node("m1").*c.get)(), boost::none);
    }
}

TEST_F(node_test, times_are_stored_serialized) {
    auto n = create("m1");
    n.set_announce_time(timestamp::from_milliseconds(1700000000123));
    n.set_last_WIN_notify_time(timestamp::from_milliseconds(1700000001005));

    // The stored field name is spelled anounce_time.
    const auto announce = data("m1")["anounce_time"];
    EXPECT_EQ(announce.rfind("1700000000 123 (", 0), 0u) << announce;
    EXPECT_EQ(announce.back(), ')');
    // The millisecond part is not padded: 1700000001005 gives "1700000001 5 (".
    EXPECT_EQ(data("m1")["last_WIN_notify_time"].rfind("1700000001 5 (", 0), 0u);
    EXPECT_EQ(node("m1").get_announce_time(), timestamp::from_milliseconds(1700000000123));
    EXPECT_EQ(node("m1").get_last_WIN_notify_time(), timestamp::from_milliseconds(1700000001005));
}

TEST_F(node_test, node_id_that_is_not_a_number_fails_to_read) {
    server().command("SADD nodes:set m1");
    server().command("HSET nodes:m1:data node_id x");
    server().command("HSET nodes:m2:data node_id 99999999999");
    server().command("SADD nodes:set m2");
    reconnect();
    // A node_id that is not a number throws invalid_argument, and one beyond the int range throws
    // out_of_range.
    EXPECT_THROW(node("m1").get_node_id(), std::invalid_argument);
    EXPECT_THROW(node("m2").get_node_id(), std::out_of_range);
    // A record built directly for an id with no data reads empty text for node_id and fails the
    // same way.
    EXPECT_THROW(orv::context::node("m3", redis_context(), ctx()).get_node_id(),
                 std::invalid_argument); // never written: empty text
}

TEST_F(node_test, validated_links_accept_empty_or_registered_uids_only) {
    create_anchor("a1");
    creator().create_trackable("t1", "t1", "p1", "c1");
    auto n = create("m1");

    n.set_anchor_uid("a1");
    n.set_trackable_uid("t1");
    EXPECT_EQ(data("m1")["anchor_uid"], "a1");
    EXPECT_EQ(data("m1")["trackable_uid"], "t1");

    // A uid that is neither empty nor registered fails the check, and the stored link keeps its
    // previous value.
    expect_check_failed([&] { n.set_anchor_uid("a9"); },
                        "_uid.empty() || m_context.get_anchors().is_exists( _uid )");
    expect_check_failed([&] { n.set_trackable_uid("t9"); },
                        "_uid.empty() || m_context.get_trackables().is_exists( _uid )");
    EXPECT_EQ(data("m1")["anchor_uid"], "a1");
    EXPECT_EQ(data("m1")["trackable_uid"], "t1");

    // Empty text passes the check and clears the link.
    n.set_anchor_uid("");
    n.set_trackable_uid("");
    EXPECT_EQ(data("m1")["anchor_uid"], "");
    EXPECT_EQ(data("m1")["trackable_uid"], "");
}

TEST_F(node_test, remove_releases_its_records_and_deletes_every_key) {
    create_anchor("a1");
    creator().create_trackable("t1", "t1", "p1", "c1");
    auto n = create("m1");
    create("m2");
    // Links the anchor and the trackable to m1 through their mac fields; removing m1 must clear
    // both.
    ctx().get_anchors().get("a1").set_mac("m1");
    ctx().get_trackables().get("t1").set_mac(std::string("m1"));
    auto& parameters = n.get_parameters();
    parameters.set_bias("0a", 1);
    parameters.set_sf("0a", 2);
    parameters.add_tdoa_schedule_item({});
    parameters.set_nwk_rpl(timestamp::from_milliseconds(1000));
    parameters.set_bat(3000, 50);
    parameters.set_service_mode(1, timestamp::from_milliseconds(2000));

    ctx().get_nodes().remove("m1");

    EXPECT_EQ(raw_members(server(), "nodes:set"), strings{"m2"});
    for (const auto& key : raw_keys(server())) {
        // No key under the node's prefix survives, including every parameter group.
        EXPECT_NE(key.rfind("nodes:m1:", 0), 0u) << key;
    }
    EXPECT_TRUE(ctx().get_anchors().is_exists("a1"));
    // The anchor and trackable stay registered; only their mac fields are emptied.
    EXPECT_EQ(raw_field(server(), "anchors:a1:data", "mac"), "");
    EXPECT_TRUE(ctx().get_trackables().is_exists("t1"));
    EXPECT_EQ(raw_field(server(), "trackables:t1:data", "mac"), "");
}

TEST_F(node_test, remove_fails_while_its_anchor_uid_names_an_unregistered_anchor) {
    create("m1");
    server().command("HSET nodes:m1:data anchor_uid a9");
    reconnect();
    // Removal looks up the linked anchor and throws when that anchor is not registered; because
    // the release comes before unregistering, m1 stays in the id set.
    expect_exception([&] { ctx().get_nodes().remove("m1"); },
                     "The orv::context::anchor with id 'a9' does not exist");
    EXPECT_EQ(raw_members(server(), "nodes:set"), strings{"m1"});
}

} // namespace
} // namespace orv::test
