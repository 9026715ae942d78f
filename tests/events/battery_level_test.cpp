/*
 * Tests the battery-level rule, which sends an INFO message when a subject's percentage has moved
 * more than 5 points from the last one it reported, and keeps that reference in a per-subject
 * record. The fixture builds site objects: anchor a1 on node AA0000000001, trackable o1 bound to
 * node BB0000000001, and a free node CC0000000001. The parameterized suite runs the same scenarios
 * for each of the three subjects. It routes a report through the anchor update, the trackable
 * update or the battery-parameter callback. Other tests check that reports of bound nodes are left
 * alone and that a missing percentage or MAC sends nothing.
 */
#include "events/win/battery_level.h"

#include "context/node_parameters.h"
#include "context/trackable.h"

#include "rule_context_fixture.h"

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

class battery_level_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::battery_level>(context(), m_distributor, m_synchronizer, m_logger);
        make_site();
        add_anchor("a1", "ANCHOR", "AA0000000001");
        // Trackable o1 takes node BB0000000001's MAC, which ties that node to it; n-o1 is the
        // node's own uid, which the bound-node test looks for.
        auto tag = creator().create_trackable("o1", "Tag 1", "p1", "c1");
        auto tag_node = creator().create_node("BB0000000001");
        tag_node.set_uid("n-o1");
        tag.set_mac(std::string("BB0000000001"));
        // A node with neither anchor nor trackable. Its reports reach the rule only through
        // on_bat_parameter_received, and its record is keyed by n-free.
        creator().create_node("CC0000000001").set_uid("n-free");
    }

    std::unique_ptr<events::battery_level> m_rule;
};

TEST_F(battery_level_test, the_record_keeps_the_last_percentage_as_an_optional_int) {
    auto info = record<events::battery_level_record>("t1");
    EXPECT_EQ(info.get_type(), events::BATTERY_LEVEL);
    EXPECT_EQ(info.get_pr(), boost::none);
    info.set_pr(42);
    // The stored text carries a trailing space, "42 ", and get_pr parses it back; setting none
    // leaves an empty field, read back as none.
    EXPECT_EQ(field("anchors:t1:BATTERY_LEVEL:data", "pr"), "42 ");
    EXPECT_EQ(info.get_pr(), boost::optional<int>(42));
    info.set_pr(boost::none);
    EXPECT_EQ(field("anchors:t1:BATTERY_LEVEL:data", "pr"), "");
    EXPECT_EQ(info.get_pr(), boost::none);
}

// The three subjects of battery reports: the node's MAC, how its report
// reaches the rule, the uid its record is keyed by and the subject of the
// message.
struct subject_case {
    const char* name;
    std::string mac;
    std::string record_uid;
    std::string subject;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const subject_case& c, std::ostream* out) { *out << c.name; }

class battery_level_subjects : public battery_level_test, public ::testing::WithParamInterface<subject_case> {
protected:
    // Writes mv and pr into the node's battery parameters, then delivers them to the rule by the
    // subject's own path.
    void report(int mv, int pr, double seconds) {
        node(GetParam().mac).get_parameters().set_bat(mv, pr);
        judge(seconds);
    }
    // Only WIN and TO are special-cased; any other subject, here NODE, goes through the
    // battery-parameter callback with its node's MAC.
    void judge(double seconds) {
        const auto& c = GetParam();
        if (c.subject == "WIN") {
            m_rule->on_anchor_update_after(anchor("a1"), at(seconds));
        } else if (c.subject == "TO") {
            m_rule->on_trackable_update_after(context().get_trackables().get("o1"), at(seconds));
        } else {
            m_rule->on_bat_parameter_received(node(c.mac), at(seconds));
        }
    }
    // Every subject is removed at the same time, 100 s, through its before-delete hook.
    void remove_subject() {
        const auto& c = GetParam();
        if (c.subject == "WIN") {
            m_rule->on_anchor_delete_before(anchor("a1"), at(100));
        } else if (c.subject == "TO") {
            m_rule->on_trackable_delete_before(context().get_trackables().get("o1"), at(100));
        } else {
            m_rule->on_node_delete_before(node(c.mac), at(100));
        }
    }
    // Every subject's record sits under the anchors: prefix, trackables and free nodes included.
    std::string record_key() const { return "anchors:" + GetParam().record_uid + ":BATTERY_LEVEL:data"; }
};

TEST_P(battery_level_subjects, reports_when_the_percentage_moved_by_more_than_5_points) {
    const auto& c = GetParam();
    // A NODE message names its node by MAC; WIN and TO messages name the record uid.
    const std::string line = "send " + c.subject + " " + (c.subject == "NODE" ? c.mac : c.record_uid) +
                             " BATTERY_LEVEL INFO";
    struct step {
        int pr;
        bool sent;
        std::string reference;
    };
    // Traced against the reference: 80 is the first report and is sent. 76 and 75 are 4 and 5
    // points away and are not. 74 is 6 away, so it is sent and becomes the reference. 79 is 5 away
    // and is not sent. 80 is 6 away and is sent.
    const std::vector<step> steps = {{80, true, "80"}, {76, false, "80"}, {75, false, "80"},
                                     {74, true, "74"}, {79, false, "74"}, {80, true, "80"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("report of " + std::to_string(steps[i].pr) + " %");
        // mv is 3600 plus pr, so each report's millivolts differ, and step i is reported at i
        // seconds so the message time can be checked.
        report(3600 + steps[i].pr, steps[i].pr, static_cast<double>(i));
        const auto calls = m_distributor.calls;
        m_distributor.clear_calls();
        if (steps[i].sent) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].line(), line);
            ASSERT_TRUE(calls[0].battery);
            EXPECT_EQ(calls[0].battery->mv, 3600 + steps[i].pr);
            EXPECT_EQ(calls[0].battery->pr, steps[i].pr);
            EXPECT_EQ(calls[0].time_ms, at(static_cast<double>(i)).milliseconds_since_epoch());
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // The reference moves only on a sent report, so skipped steps still show the previous one.
        EXPECT_EQ(field(record_key(), "pr"), steps[i].reference + " ");
    }

    // Removing the subject forgets the reference without a message.
    remove_subject();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists(record_key()));
    // With the reference gone, 80 counts as a first report and is sent again.
    report(3680, 80, 10);
    EXPECT_EQ(sent(), std::vector<std::string>{line});
}

TEST_P(battery_level_subjects, a_percentage_without_millivolts_fails_without_moving_the_reference) {
    report(3680, 80, 0);
    m_distributor.clear_calls();
    // A report that carries only the percentage.
    auto bat = redis_context().get_hash(context::node_parameters::keys::bat(GetParam().mac));
    bat->del("mv");
    bat->set("pr", "60 ");
    // 60 is 20 points from the reference 80, so the report is due and the rule reads the missing
    // mv, which throws; nothing is sent and the reference stays 80.
    EXPECT_THROW(judge(1), boost::bad_optional_access);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(field(record_key(), "pr"), "80 ");

    // A report that is not due does not need the millivolts.
    bat->set("pr", "77 ");
    // 77 is 3 points from 80, so the report is not due and mv is never read.
    EXPECT_NO_THROW(judge(2));
    EXPECT_TRUE(sent().empty());
}

// Each case's name becomes the test-name suffix through the name generator.
INSTANTIATE_TEST_SUITE_P(subjects, battery_level_subjects,
                         ::testing::Values(subject_case{"anchor", "AA0000000001", "a1", "WIN"},
                                           subject_case{"trackable", "BB0000000001", "o1", "TO"},
                                           subject_case{"free_node", "CC0000000001", "n-free", "NODE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(battery_level_test, a_battery_report_of_a_bound_node_is_left_to_its_anchor_or_trackable) {
    // AA0000000001 belongs to anchor a1 and BB0000000001 to trackable o1, so their direct battery
    // reports make no record under the node uid.
    for (const std::string mac : {"AA0000000001", "BB0000000001"}) {
        auto n = node(mac);
        n.get_parameters().set_bat(3700, 80);
        m_rule->on_bat_parameter_received(n, at(0));
        EXPECT_FALSE(key_exists("anchors:" + n.get_uid() + ":BATTERY_LEVEL:data"));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(battery_level_test, nothing_is_reported_without_a_percentage_or_without_a_mac) {
    // No battery parameters have been set yet, so none of the three subjects has a percentage.
    m_rule->on_anchor_update_after(anchor("a1"), at(0));
    m_rule->on_trackable_update_after(context().get_trackables().get("o1"), at(0));
    m_rule->on_bat_parameter_received(node("CC0000000001"), at(0));

    // o2 has no MAC and a2 has an empty one, so neither has a node to read from.
    auto bare = creator().create_trackable("o2", "Tag 2", "p1", "c1");
    m_rule->on_trackable_update_after(bare, at(0));
    add_anchor("a2", "ANCHOR", "");
    m_rule->on_anchor_update_after(anchor("a2"), at(0));
    EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace orv::test
