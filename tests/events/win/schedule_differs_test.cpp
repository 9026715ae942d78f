#include "events/win/schedule_differs.h"

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"
#include "context/tdoa_schedule.h"

namespace orv::test {
namespace {

using events::SCHEDULE_DIFFERS;
using node_item = context::node_parameters::tdoa_schedule_item;

// Node items by comparison fields first; x, y and z last.
node_item item(int node_id, int slot, int section, int dimension, int edg_type, int margin, int x = 0, int y = 0,
               int z = 0) {
    node_item i;
    i.node_id = node_id;
    i.slot = slot;
    i.section = section;
    i.dimension = dimension;
    i.edg_type = edg_type;
    i.margin = margin;
    i.x = x;
    i.y = y;
    i.z = z;
    return i;
}

context::tdoa_schedule::item server_item(int number, const std::string& src, const std::string& dst, int slot,
                                         int section, int dimension, int edg_type, int margin) {
    return {number, src, dst, slot, section, dimension, edg_type, margin};
}

// Schedule sc1, active in project p1, with the items of a1: to a2 (node id 2)
// and to a3 (no MAC, so node id 0); an item to an anchor that does not exist and
// an item of another source are not a1's.
class schedule_differs_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        add_anchor("a2", "ANCHOR", "s1", "AA:02", 2);
        add_anchor("a3", "ANCHOR", "s2", "", 0);
        auto schedule = creator().create_tdoa_schedule("sc1");
        schedule.add_item(server_item(1, "a1", "a2", 1, 2, 3, 4, 5));
        schedule.add_item(server_item(2, "a1", "a3", 6, 0, 1, 0, 10));
        schedule.add_item(server_item(3, "a1", "gone", 8, 8, 8, 8, 8));
        schedule.add_item(server_item(4, "a2", "a1", 9, 9, 9, 9, 9));
        settings().set_active_schedule("sc1");
        m_rule = make_rule<events::schedule_differs>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // a1's node reports exactly these items.
    void report(const std::vector<node_item>& items) {
        auto n = node();
        auto& parameters = n.get_parameters();
        parameters.remove_all_tdoa_schedule_items();
        for (const auto& i : items) {
            parameters.add_tdoa_schedule_item(i);
        }
    }
    void judge(std::int64_t ms) { m_rule->on_anchor_update_after(anchor(), warm(ms)); }

    // What a1's node should report, in another order and with x, y and z.
    static std::vector<node_item> matching() {
        return {item(0, 6, 0, 1, 0, 10, 1, 2, 3), item(2, 1, 2, 3, 4, 5, 4, 5, 6)};
    }

    std::unique_ptr<events::schedule_differs> m_rule;
};

struct schedule_case {
    const char* name;
    std::vector<node_item> reported;
    const char* expected; // the set's message, empty for none
};

TEST_F(schedule_differs_test, compares_the_node_items_with_the_active_schedule) {
    const std::string item_to_a2 = " node_id: 2, slot: 1, section: 2, dimension: 3, edg_type: 4, margin: 5;";
    const std::string item_to_a3 = " node_id: 0, slot: 6, section: 0, dimension: 1, edg_type: 0, margin: 10;";
    const schedule_case cases[] = {
        {"equal up to order and x, y, z", matching(), ""},
        {"equal, with an item reported twice",
         {item(2, 1, 2, 3, 4, 5, 0, 0, 0), item(2, 1, 2, 3, 4, 5, 7, 7, 7), item(0, 6, 0, 1, 0, 10)},
         ""},
        {"an extra item on the node",
         {item(0, 6, 0, 1, 0, 10), item(2, 1, 2, 3, 4, 5), item(7, 1, 1, 1, 1, 1)},
         "Excess items on node: node_id: 7, slot: 1, section: 1, dimension: 1, edg_type: 1, margin: 1;"},
        {"an item missing on the node (the destination without MAC)",
         {item(2, 1, 2, 3, 4, 5)},
         "Excess items on server:"},
        {"both, each list in ascending tuple order",
         {item(9, 0, 0, 0, 0, 0), item(3, 5, 0, 0, 0, 0), item(3, 4, 9, 0, 0, 0)},
         "Excess items on node:"
         " node_id: 3, slot: 4, section: 9, dimension: 0, edg_type: 0, margin: 0;"
         " node_id: 3, slot: 5, section: 0, dimension: 0, edg_type: 0, margin: 0;"
         " node_id: 9, slot: 0, section: 0, dimension: 0, edg_type: 0, margin: 0;"
         " Excess items on server:"},
        {"nothing reported", {}, "Excess items on server:"},
    };
    // The server excess of the cases above, in ascending tuple order.
    const std::map<std::string, std::string> server_excess = {
        {"an item missing on the node (the destination without MAC)", item_to_a3},
        {"both, each list in ascending tuple order", item_to_a3 + item_to_a2},
        {"nothing reported", item_to_a3 + item_to_a2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_record<context::events::event_record_of<orv::events::SCHEDULE_DIFFERS>>();
        m_events.clear_calls();

        report(c.reported);
        judge(0);
        judge(1000); // the same again sends nothing more
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(m_events.calls.empty());
            EXPECT_NE(record_field(SCHEDULE_DIFFERS, "raised"), "true");
        } else {
            const auto excess = server_excess.find(c.name);
            const std::string message = c.expected + (excess == server_excess.end() ? "" : excess->second);
            EXPECT_EQ(m_events.lines(), std::vector<std::string>{"set WIN a1 SCHEDULE_DIFFERS CRITICAL " + message});
            EXPECT_EQ(record_field(SCHEDULE_DIFFERS, "raised"), "true");
        }
    }
}

TEST_F(schedule_differs_test, clears_once_the_node_reports_the_schedule_again) {
    report({item(2, 1, 2, 3, 4, 5)});
    judge(0);
    // Other differences do not refresh the raised event.
    report({item(5, 5, 5, 5, 5, 5)});
    judge(1000);
    EXPECT_EQ(take_lines().size(), 1u);

    report(matching());
    judge(2000);
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 SCHEDULE_DIFFERS CRITICAL"});
    EXPECT_EQ(record_field(SCHEDULE_DIFFERS, "raised"), "false");
}

TEST_F(schedule_differs_test, without_an_active_schedule_nothing_is_judged) {
    report({});
    judge(0);
    ASSERT_EQ(take_lines().size(), 1u);

    // A raised event stays raised while the project has no usable schedule.
    report(matching());
    settings().set_active_schedule("");
    judge(1000);
    settings().set_active_schedule("unknown");
    judge(2000);
    EXPECT_TRUE(m_events.calls.empty());
    EXPECT_EQ(record_field(SCHEDULE_DIFFERS, "raised"), "true");
}

TEST_F(schedule_differs_test, schedule_changes_re_judge_the_projects_that_use_it) {
    // Project p2 with anchor a4 uses another schedule and is not judged.
    creator().create_project("p2", "c1");
    creator().create_location("l2", "p2");
    creator().create_sublocation("s3", "l2");
    auto a4 = creator().create_anchor("a4", "Anchor a4", "ANCHOR", "s3", "l2", "p2", "c1");
    auto n4 = creator().create_node("AA:04");
    a4.set_mac("AA:04");
    n4.get_parameters().add_tdoa_schedule_item(item(1, 1, 1, 1, 1, 1));
    creator().create_tdoa_settings("p2").set_active_schedule("sc2");
    creator().create_tdoa_schedule("sc2");
    report({});
    // a2 reports its own item; a3 has no MAC, so its record is only removed.
    node("AA:02").get_parameters().add_tdoa_schedule_item(item(1, 9, 9, 9, 9, 9));

    const auto sc1 = context().get_tdoa_schedules().get("sc1");
    m_rule->on_tdoa_schedule_update_after(sc1, warm());
    EXPECT_EQ(m_events.calls.size(), 1u);
    EXPECT_EQ(m_events.calls[0].subject_uid, "a1");

    // The schedule is about to go: judged once more against it.
    report(matching());
    m_events.clear_calls();
    m_rule->on_tdoa_schedule_delete_before(sc1, warm(1000));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 SCHEDULE_DIFFERS CRITICAL"});

    // The settings update judges the settings' own project.
    m_rule->on_tdoa_settings_update_after(context().get_tdoa_settings().get("p2"), warm(2000));
    EXPECT_EQ(m_events.calls.size(), 1u);
    EXPECT_EQ(m_events.calls[0].subject_uid, "a4");
}

} // namespace
} // namespace orv::test
