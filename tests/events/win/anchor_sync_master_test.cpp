/*
 * Tests anchor_sync_master. The rule compares two facts: whether the project's TDOA settings list
 * an anchor as master, and whether its node's sync frame address points back to its own node id. A
 * mismatch sets a warning whose text names the wrong role. A later match clears it with no text.
 * An address that is not hexadecimal throws before anything is written. A settings update judges
 * each anchor of that project, including those in other sublocations.
 */
#include "events/win/anchor_sync_master.h"

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"

#include <stdexcept>

namespace orv::test {
namespace {

using events::ANCHOR_SYNC_MASTER;

// One of these texts follows "WARNING " on the set line. Which one depends on whether a1 is listed
// as master.
const std::string should_be_text = "AA:01 anchor should be a synch master but it is NOT a synch master!";
const std::string should_not_be_text = "AA:01 anchor should NOT be a synch master but it is a synch master!";

class anchor_sync_master_test : public anchor_rules_fixture {
protected:
    void SetUp() override {
        anchor_rules_fixture::SetUp();
        m_rule = make_rule<events::anchor_sync_master>();
    }
    void TearDown() override {
        m_rule.reset();
        anchor_rules_fixture::TearDown();
    }

    // a1's node (node id 26) synchronises to the node at this address.
    void sync_to(const std::string& sf_addr) {
        auto n = node();
        // Node id 26 is 0x1a, so "1a" and "001A" name this node and "1b" names another.
        n.set_node_id(26);
        n.get_parameters().set_sf(sf_addr, 7);
    }

    std::unique_ptr<events::anchor_sync_master> m_rule;
};

struct role_case {
    const char* name;
    bool listed_as_master;
    const char* sf_addr;
    // The prefix of the expected line. The test appends the role text itself.
    const char* expected; // the distributor call, empty for none
};

TEST_F(anchor_sync_master_test, judges_the_role_against_the_masters_of_the_project) {
    // An empty address means the node syncs to nothing. That alarms neither a master nor a
    // non-master.
    const role_case cases[] = {
        {"master synchronised to nothing", true, "", ""},
        {"master synchronised to another node", true, "1b", "set WIN a1 ANCHOR_SYNC_MASTER WARNING "},
        {"master synchronised to itself", true, "1a", ""},
        {"master synchronised to itself, upper case", true, "001A", ""},
        {"non-master synchronised to itself", false, "1a", "set WIN a1 ANCHOR_SYNC_MASTER WARNING "},
        {"non-master synchronised to another node", false, "1b", ""},
        {"non-master synchronised to nothing", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no record, so a raise left by an earlier case cannot turn this
        // case's set into a clear.
        forget_record<context::events::event_record_of<orv::events::ANCHOR_SYNC_MASTER>>();
        auto s = settings();
        // The masters list is reset for each case, so only listed_as_master decides a1's role.
        s.clear_masters();
        if (c.listed_as_master) {
            s.add_master("a1");
        }
        sync_to(c.sf_addr);
        m_events.clear_calls();

        m_rule->on_anchor_update_after(anchor(), warm());

        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(m_events.calls.empty());
            // The field may be missing or "false" when nothing was raised, so the test checks only
            // that it is not "true".
            EXPECT_NE(record_field(ANCHOR_SYNC_MASTER, "raised"), "true");
        } else {
            ASSERT_EQ(m_events.calls.size(), 1u);
            EXPECT_EQ(m_events.calls[0].line(),
                      c.expected + (c.listed_as_master ? should_be_text : should_not_be_text));
            EXPECT_EQ(m_events.calls[0].time_ms, warm().milliseconds_since_epoch());
            EXPECT_EQ(record_field(ANCHOR_SYNC_MASTER, "raised"), "true");
        }
    }
}

TEST_F(anchor_sync_master_test, clears_with_an_empty_message_once_the_role_matches) {
    settings().add_master("a1");
    sync_to("1b");
    m_rule->on_anchor_update_after(anchor(), warm());
    // The mismatch is unchanged at warm(1000), so the second update sends nothing and only one set
    // line is recorded.
    m_rule->on_anchor_update_after(anchor(), warm(1000));
    EXPECT_EQ(take_lines(), std::vector<std::string>{"set WIN a1 ANCHOR_SYNC_MASTER WARNING " + should_be_text});

    sync_to("1a");
    m_rule->on_anchor_update_after(anchor(), warm(2000));
    // The clear line carries no role text after the severity.
    EXPECT_EQ(take_lines(), std::vector<std::string>{"clear WIN a1 ANCHOR_SYNC_MASTER WARNING"});
    EXPECT_EQ(record_field(ANCHOR_SYNC_MASTER, "raised"), "false");
    // Clearing empties the stored event id.
    EXPECT_EQ(record_field(ANCHOR_SYNC_MASTER, "id"), "");
}

TEST_F(anchor_sync_master_test, abandons_an_update_whose_sync_frame_address_is_not_hexadecimal) {
    sync_to("zz");
    // The parse error leaves the rule uncaught.
    EXPECT_THROW(m_rule->on_anchor_update_after(anchor(), warm()), std::invalid_argument);
    sync_to("fffffffffff");
    // Eleven hex digits are too many for the parse and raise out_of_range.
    EXPECT_THROW(m_rule->on_anchor_update_after(anchor(), warm()), std::out_of_range);
    EXPECT_TRUE(m_events.calls.empty());
    // Both updates threw before any record key was written.
    EXPECT_FALSE(key_exists(record_key(ANCHOR_SYNC_MASTER)));
}

TEST_F(anchor_sync_master_test, settings_update_judges_every_anchor_of_the_project) {
    // a1 in s1 and a3 in s2 synchronise to themselves without being masters; a4
    // belongs to another project and is not judged.
    sync_to("1a");
    // a3's node has id 3 and syncs to "3", itself, without being a master, so it alarms like a1.
    add_anchor("a3", "ANCHOR", "s2", "AA:03", 3);
    node("AA:03").get_parameters().set_sf("3", 1);
    creator().create_project("p2", "c1");
    creator().create_location("l2", "p2");
    creator().create_sublocation("s3", "l2");
    // a4's node (id 4) syncs to "4", itself, so a4 would alarm if judged. It lies in project p2,
    // so no line for a4 appears.
    auto a4 = creator().create_anchor("a4", "Anchor a4", "ANCHOR", "s3", "l2", "p2", "c1");
    auto n4 = creator().create_node("AA:04");
    n4.set_node_id(4);
    n4.get_parameters().set_sf("4", 1);
    a4.set_mac("AA:04");

    // Only p1's anchors are judged here: a1 and then a3.
    m_rule->on_tdoa_settings_update_after(settings(), warm());
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"set WIN a1 ANCHOR_SYNC_MASTER WARNING " + should_not_be_text,
                                                      "set WIN a3 ANCHOR_SYNC_MASTER WARNING AA:03 anchor should "
                                                      "NOT be a synch master but it is a synch master!"}));

    // Settings of a project that is not in the context judge nothing.
    auto orphan = creator().create_tdoa_settings("p9");
    m_rule->on_tdoa_settings_update_after(orphan, warm());
    EXPECT_TRUE(m_events.calls.empty());
}

} // namespace
} // namespace orv::test
