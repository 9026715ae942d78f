/*
 * Checks the per-anchor event status records: each anchor's events live as a set of event names
 * under "anchors:<uid>:events", and its uid is registered in "anchors:set_shm_status". A change
 * inside a batch also lists the anchor in "anchors:set_shm_status_unaccepted" when the batch ends.
 * The static get_unaccepted and set_accepted calls read and clear that list. The tests mix calls
 * through the context with raw Redis commands, and reconnect whenever raw writes must be seen by
 * the context.
 */
#include "support/context_fixture.h"

#include "context/shm_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

using ::testing::ElementsAre;
namespace ev = orv::events;

// Adds nothing to context_fixture; it exists only to name the test group.
class shm_status_test : public context_fixture {};

// Events are stored by their text names. Adding UNRESPONSIVE_NODE twice still leaves one member,
// and members come back sorted by name.
TEST_F(shm_status_test, events_are_stored_by_name) {
    auto status = creator().create_shm_status("a1");
    EXPECT_THAT(members("anchors:set_shm_status"), ElementsAre("a1"));

    status.add_event(ev::UNRESPONSIVE_NODE);
    status.add_event(ev::ANCHOR_REBOOT);
    status.add_event(ev::UNRESPONSIVE_NODE);
    EXPECT_THAT(members("anchors:a1:events"), ElementsAre("ANCHOR_REBOOT", "UNRESPONSIVE_NODE"));
    EXPECT_TRUE(status.has_event(ev::ANCHOR_REBOOT));
    EXPECT_FALSE(status.has_event(ev::NODE_SYNC_LOST));

    status.remove_event(ev::ANCHOR_REBOOT);
    EXPECT_THAT(members("anchors:a1:events"), ElementsAre("UNRESPONSIVE_NODE"));
    EXPECT_FALSE(status.has_event(ev::ANCHOR_REBOOT));
}

TEST_F(shm_status_test, walk_maps_names_back_to_kinds_in_name_order) {
    // The raw SADDs bypass the context, so the test reconnects before reading through it.
    // "NOT_A_KIND" matches no event and stands in for a name the code cannot map.
    redis().command("SADD anchors:a1:events BRIDGE_ETH_DOWN NOT_A_KIND AGENT_HAS_STARTED BRIDGE_LINK_HIGH_LATENCY");
    redis().command("SADD anchors:set_shm_status a1");
    reconnect();
    auto status = context().get_shm_statuses().get("a1");

    std::vector<ev::event_type> seen;
    // The walk follows name order: "AGENT…" < "BRIDGE_E…" < "BRIDGE_L…" < "NOT_A_KIND". The
    // unmapped name is passed on as _unknown, not skipped, and lands last. It returns true because
    // every callback returned true.
    EXPECT_TRUE(status.for_each_event([&](ev::event_type type) {
        seen.push_back(type);
        return true;
    }));
    EXPECT_THAT(seen, ElementsAre(ev::AGENT_HAS_STARTED, ev::BRIDGE_ETH_DOWN, ev::BRIDGE_LINK_HIGH_LATENCY,
                                  ev::_unknown));

    seen.clear();
    // When the callback returns false at BRIDGE_ETH_DOWN, the walk stops there and returns false.
    // BRIDGE_LINK_HIGH_LATENCY and the unknown entry are never visited.
    EXPECT_FALSE(status.for_each_event([&](ev::event_type type) {
        seen.push_back(type);
        return type != ev::BRIDGE_ETH_DOWN;
    }));
    EXPECT_THAT(seen, ElementsAre(ev::AGENT_HAS_STARTED, ev::BRIDGE_ETH_DOWN));
}

// all_keys being empty shows that both the events set and the registry entry are gone. Because a1
// was the only member, no empty registry key is left either.
TEST_F(shm_status_test, remove_unregisters_and_deletes_the_events) {
    auto status = creator().create_shm_status("a1");
    status.add_event(ev::SCHEDULE_DIFFERS);

    context().get_shm_statuses().remove("a1");

    EXPECT_THAT(all_keys(), ElementsAre());
}

// a3 is created but never changed inside the batch, so it must not appear in the unaccepted list.
TEST_F(shm_status_test, a_change_lists_the_anchor_as_unaccepted_in_the_same_batch) {
    auto a1 = creator().create_shm_status("a1");
    auto a2 = creator().create_shm_status("a2");
    creator().create_shm_status("a3");
    const std::string unaccepted = "anchors:set_shm_status_unaccepted";

    context().begin_batch();
    a1.add_event(ev::UNRESPONSIVE_NODE);
    a2.add_event(ev::NODE_SYNC_LOST);
    // a2's add and remove cancel out, yet a2 is still expected in the unaccepted list: any change
    // marks the anchor, not only its net result.
    a2.remove_event(ev::NODE_SYNC_LOST);
    // Inside a batch nothing reaches the server, neither the unaccepted list nor the event itself.
    EXPECT_THAT(members(unaccepted), ElementsAre()) << "written before the batch ended";
    EXPECT_THAT(members("anchors:a1:events"), ElementsAre());
    context().end_batch();
    EXPECT_THAT(members(unaccepted), ElementsAre("a1", "a2"));
    EXPECT_THAT(members("anchors:a1:events"), ElementsAre("UNRESPONSIVE_NODE"));

    // A listed anchor costs no further write.
    const auto calls = count_commands([&] { a1.add_event(ev::ANCHOR_REBOOT); });
    // The map must equal exactly one sadd, so the event write is the only counted command and the
    // unaccepted list is not touched again.
    EXPECT_EQ(calls, (std::map<std::string, long>{{"sadd", 1}}));

    reconnect();
    // Reconnecting first makes get_unaccepted read the list back from the server.
    EXPECT_THAT(context::shm_status::get_unaccepted(context()), ElementsAre("a1", "a2"));
    context::shm_status::set_accepted(context(), "a1");
    // Accepting a uid that was never listed is expected to be a no-op that raises nothing.
    context::shm_status::set_accepted(context(), "gone");
    EXPECT_THAT(members(unaccepted), ElementsAre("a2"));
    // Removing a status record also drops its uid from the unaccepted list.
    context().get_shm_statuses().remove("a2");
    EXPECT_THAT(members(unaccepted), ElementsAre());
    EXPECT_THAT(context::shm_status::get_unaccepted(context()), ElementsAre());
}

// to_string gives back the enumerator's name. The sentinels _count and _unknown have no name, so
// they throw std::out_of_range.
TEST(event_type_test, text_forms) {
    EXPECT_EQ(ev::to_string(ev::AGENT_HAS_STARTED), "AGENT_HAS_STARTED");
    EXPECT_EQ(ev::to_string(ev::BRIDGE_LINK_HIGH_LATENCY), "BRIDGE_LINK_HIGH_LATENCY");
    EXPECT_THROW(ev::to_string(ev::_count), std::out_of_range);
    EXPECT_THROW(ev::to_string(ev::_unknown), std::out_of_range);
}

} // namespace
} // namespace orv::test
