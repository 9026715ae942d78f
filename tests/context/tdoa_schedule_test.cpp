/*
 * Checks TDoA schedule records: creating one only adds its uid to "tdoa_schedules:set", and its
 * items are kept as a set of compact JSON texts under "tdoa_schedules:<uid>:items". Because items
 * are set members, equal items collapse into one, and walks follow the text order of the JSON, not
 * item numbers. The fixture's schedule() fetches "s1" afresh from the context on each call, and
 * read_all walks all of its items through that fresh handle.
 */
#include "context/tdoa_schedule.h"

#include "context/objects_creator.h"
#include "support/context_fixture.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

using strings = std::vector<std::string>;
using item = orv::context::tdoa_schedule::item;

// Key of the item set for schedule "s1", used for raw reads and writes.
const std::string items_key = "tdoa_schedules:s1:items";

class tdoa_schedule_test : public context_fixture {
protected:
    orv::context::tdoa_schedule schedule() { return ctx().get_tdoa_schedules().get("s1"); }

    // The callback always returns true, so every item is collected in walk order.
    std::vector<item> read_all() {
        std::vector<item> seen;
        schedule().for_each_items([&](item i) {
            seen.push_back(i);
            return true;
        });
        return seen;
    }
};

// Creation writes only the registry; no items key exists until an item is added.
TEST_F(tdoa_schedule_test, create_registers_only) {
    auto s = creator().create_tdoa_schedule("s1");
    EXPECT_EQ(s.get_uid(), "s1");
    EXPECT_EQ(raw_keys(server()), strings{"tdoa_schedules:set"});
    EXPECT_EQ(raw_members(server(), "tdoa_schedules:set"), strings{"s1"});
}

TEST_F(tdoa_schedule_test, items_are_compact_json_set_members) {
    auto s = creator().create_tdoa_schedule("s1");
    // Aggregate order is number, src_uid, dst_uid, slot_num, section, dimension, edg_type, margin,
    // as the expected JSON shows. The JSON keys come out sorted with no spaces, so adding the same
    // item twice yields one identical text.
    const item first{1, "A", "B", 4, 5, 6, 7, 8};
    s.add_item(first);
    s.add_item(first);
    EXPECT_EQ(raw_members(server(), items_key),
              strings{R"({"dimension":6,"dst_uid":"B","edg_type":7,"margin":8,"number":1,"section":5,"slot_num":4,"src_uid":"A"})"});

    item other = first;
    other.dst_uid = "C";
    s.add_item(other);
    EXPECT_EQ(raw_members(server(), items_key).size(), 2u);
    // first sorts before other because their texts first differ at dst_uid, "B" before "C".
    EXPECT_EQ(read_all(), (std::vector<item>{first, other}));
}

TEST_F(tdoa_schedule_test, uids_with_quotes_and_backslashes_read_back) {
    // A quote and a backslash in the uids must be escaped when written and unescaped when read, so
    // the item compares equal after the round trip.
    const item tricky{3, "a\"b", "c\\d", 0, 0, 0, 0, 0};
    creator().create_tdoa_schedule("s1").add_item(tricky);
    EXPECT_EQ(read_all(), std::vector<item>{tricky});
}

TEST_F(tdoa_schedule_test, items_are_visited_in_text_order_not_number_order) {
    auto s = creator().create_tdoa_schedule("s1");
    // Each item's JSON starts with "dimension", so walk order follows the dimension texts "10" <
    // "3" < "9". That gives item numbers 3, 2, 1.
    s.add_item({1, "A", "B", 0, 0, 9, 0, 0});
    s.add_item({2, "A", "B", 0, 0, 3, 0, 0});
    s.add_item({3, "A", "B", 0, 0, 10, 0, 0}); // "10" sorts before "3"

    std::vector<int> numbers;
    for (const auto& i : read_all()) {
        numbers.push_back(i.number);
    }
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));

    int visited = 0;
    // A callback returning false stops the walk after the first item, and for_each_items then
    // returns false.
    EXPECT_FALSE(schedule().for_each_items([&](item) {
        ++visited;
        return false;
    }));
    EXPECT_EQ(visited, 1);
}

TEST_F(tdoa_schedule_test, stored_texts_with_missing_members_or_invalid_json) {
    creator().create_tdoa_schedule("s1");
    // A member missing most keys still reads: the absent dst_uid becomes "", and the absent
    // numbers become 0. The string "x" in margin also reads as 0 rather than failing.
    server().command("SADD %s %s", items_key.c_str(), R"({"number":4,"src_uid":"A","margin":"x"})");
    reconnect();
    EXPECT_EQ(read_all(), (std::vector<item>{{4, "A", "", 0, 0, 0, 0, 0}}));

    // Text that is not valid JSON makes the walk throw orv::exception.
    server().command("SADD %s %s", items_key.c_str(), "[1,");
    reconnect();
    EXPECT_THROW(read_all(), orv::exception);
}

TEST_F(tdoa_schedule_test, clear_and_remove) {
    auto s = creator().create_tdoa_schedule("s1");
    creator().create_tdoa_schedule("s2");
    s.add_item({1, "A", "B", 0, 0, 0, 0, 0});
    // clear_items deletes the whole items key instead of leaving an empty set.
    s.clear_items();
    EXPECT_FALSE(raw_exists(server(), items_key));
    EXPECT_TRUE(read_all().empty());

    s.add_item({2, "A", "B", 0, 0, 0, 0, 0}); // a new list after a clear
    EXPECT_EQ(read_all().size(), 1u);

    // Removing s1 deletes its items and its registry entry. s2 keeps the registry key alive.
    ctx().get_tdoa_schedules().remove("s1");
    EXPECT_EQ(raw_keys(server()), strings{"tdoa_schedules:set"});
    EXPECT_EQ(raw_members(server(), "tdoa_schedules:set"), strings{"s2"});
}

} // namespace
} // namespace orv::test
