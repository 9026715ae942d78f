// What the anchor rules share: the warm-up guard, the handling of an anchor
// without a MAC and the removal of an anchor, checked rule by rule.

#include "anchor_rules_fixture.h"
#include "context/events/event_record.h"
#include "context/tdoa_schedule.h"
#include "events/win/anchor_reboot.h"
#include "events/win/anchor_sync_master.h"
#include "events/win/bridge_eth_down.h"
#include "events/win/frequent_reboot.h"
#include "events/win/node_sync_lost.h"
#include "events/win/schedule_differs.h"
#include "events/win/tdoa_bias_change.h"
#include "events/win/tdoa_bias_exceeds_threshold.h"

#include <functional>

namespace orv::test {
namespace {

class anchor_rules_common_test : public anchor_rules_fixture {
protected:
    // One row per rule. make builds a fresh rule. provoke and acted are null for the rows that
    // all_rules appends, and only the deletion test uses those rows, which never calls them.
    struct rule_row {
        const char* name;
        events::event_type type;
        std::function<std::unique_ptr<events::context_rule>()> make;
        // Puts a1 in a state the rule alarms about.
        std::function<void()> provoke;
        // Whether the rule acted on the last update.
        std::function<bool()> acted;
    };

    // Builds the generic event record of a type for an anchor over the fixture's Redis and site
    // context. raised reads its raised state.
    context::events::event_record info(events::event_type type, const std::string& uid = "a1") {
        return context::events::event_record(uid, type, redis_context(), context());
    }
    bool raised(events::event_type type) { return info(type).is_raised(); }

    // These are the rules that wait for warm-up and remove a raised event when the anchor has no
    // MAC.
    std::vector<rule_row> guarded_rules() {
        return {
            {"anchor_sync_master", events::ANCHOR_SYNC_MASTER,
             [this] { return make_rule<events::anchor_sync_master>(); },
             [this] { node().get_parameters().set_sf("1", 5); },
             [this] { return raised(events::ANCHOR_SYNC_MASTER); }},
            {"bridge_eth_down", events::BRIDGE_ETH_DOWN, [this] { return make_rule<events::bridge_eth_down>(); },
             [this] {
                 // A BRIDGE whose node's parent is not its own MAC has its uplink down.
                 anchor().set_type("BRIDGE");
                 node().set_parent("AA:77");
             },
             [this] {
                 // On an update this rule only stores when the condition began, and a later tick
                 // raises it, so acting means a pending time was stored.
                 return bool(record<events::bridge_eth_down_record>().get_pending_set_time());
             }},
            {"node_sync_lost", events::NODE_SYNC_LOST, [this] { return make_rule<events::node_sync_lost>(); },
             [this] { node().get_parameters().set_sf("0000", 5); },
             [this] { return raised(events::NODE_SYNC_LOST); }},
            {"tdoa_bias_change", events::TDOA_BIAS_CHANGE, [this] { return make_rule<events::tdoa_bias_change>(); },
             [this] {
                 // The stored reference bias is 0 and the node reports 5000, so the bias has
                 // changed.
                 record<events::tdoa_bias_change_record>().set_bias("0001", 0);
                 node().get_parameters().set_bias("0001", 5000);
             },
             [this] { return raised(events::TDOA_BIAS_CHANGE); }},
            {"tdoa_bias_exceeds_threshold", events::TDOA_BIAS_EXCEEDS_THRESHOLD,
             [this] { return make_rule<events::tdoa_bias_exceeds_threshold>(); },
             [this] { node().get_parameters().set_bias("0001", 7000); },
             [this] { return raised(events::TDOA_BIAS_EXCEEDS_THRESHOLD); }},
            {"schedule_differs", events::SCHEDULE_DIFFERS, [this] { return make_rule<events::schedule_differs>(); },
             [this] {
                 creator().create_tdoa_schedule("sc1");
                 settings().set_active_schedule("sc1");
                 node().get_parameters().add_tdoa_schedule_item({});
             },
             [this] { return raised(events::SCHEDULE_DIFFERS); }},
        };
    }

    // Every rule that removes its record with the anchor.
    std::vector<rule_row> all_rules() {
        // frequent_reboot and anchor_reboot skip the warm-up guard, so they only join the deletion
        // test.
        auto rules = guarded_rules();
        rules.push_back({"frequent_reboot", events::FREQUENT_REBOOT,
                         [this] { return make_rule<events::frequent_reboot>(); }, nullptr, nullptr});
        rules.push_back({"anchor_reboot", events::ANCHOR_REBOOT,
                         [this] { return make_rule<events::anchor_reboot>(); }, nullptr, nullptr});
        return rules;
    }
};

// The update is judged only if it comes at least warm_up_ms = 300000 ms after both the agent start
// and the node announce.
TEST_F(anchor_rules_common_test, guarded_rules_judge_an_anchor_only_300_seconds_after_both_starts) {
    struct boundary {
        const char* name;
        std::int64_t agent_start_ms;
        std::int64_t announce_ms;
        std::int64_t update_ms;
        bool judged;
    };
    // Example: agent start at 1 ms with the update at 300000 ms gives 299999 ms, so the update is
    // not judged. Start and announce at 1 ms with the update at 300001 ms gives exactly 300000 ms,
    // so it is judged.
    const boundary boundaries[] = {
        {"agent started 299.999 s before", 1, 0, warm_up_ms, false},
        {"node announced 299.999 s before", 0, 1, warm_up_ms, false},
        {"both exactly 300 s before", 1, 1, warm_up_ms + 1, true},
    };
    for (const auto& row : guarded_rules()) {
        SCOPED_TRACE(row.name);
        for (const auto& b : boundaries) {
            SCOPED_TRACE(b.name);
            // A fresh site for every run.
            TearDown();
            SetUp();
            m_events.clear_calls();
            auto rule = row.make();
            row.provoke();
            // Both times are set after provoke, so they override the base() start and announce
            // times the fixture sets.
            context().get_agent().set_start_time(at(b.agent_start_ms));
            node().set_announce_time(at(b.announce_ms));

            rule->on_anchor_update_after(anchor(), at(b.update_ms));
            // acted checks only whether the rule acted, not which call it sent, so a judged row
            // may make any distributor call.
            EXPECT_EQ(row.acted(), b.judged);
            if (!b.judged) {
                EXPECT_TRUE(m_events.calls.empty());
            }
        }
    }
}

TEST_F(anchor_rules_common_test, an_update_of_an_anchor_without_mac_removes_the_raised_event) {
    for (const auto& row : guarded_rules()) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        m_events.clear_calls();
        auto rule = row.make();
        // The record starts raised with id "id-0" at warm(). The update at warm(1000) is then past
        // warm-up and has an event to remove.
        info(row.type).set("id-0", warm());
        // With the MAC gone, the update clears and deletes the record instead of judging the
        // anchor.
        anchor().set_mac("");

        rule->on_anchor_update_after(anchor(), warm(1000));
        // The expected line takes the severity from the rule, so one expectation serves every row.
        const auto severity = events::to_string(rule->get_event_severity());
        EXPECT_EQ(m_events.lines(),
                  std::vector<std::string>{"clear WIN a1 " + events::to_string(row.type) + " " + severity});
        EXPECT_FALSE(key_exists(record_key(row.type)));
    }
}

TEST_F(anchor_rules_common_test, deleting_an_anchor_clears_and_removes_its_record) {
    for (const auto& row : all_rules()) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        m_events.clear_calls();
        auto rule = row.make();
        const auto severity = events::to_string(rule->get_event_severity());

        // Not raised: removed without a word.
        info(row.type, "a1").clear();
        // An unraised record is still deleted, but nothing is sent.
        rule->on_anchor_delete_before(anchor(), warm());
        EXPECT_TRUE(m_events.calls.empty());
        EXPECT_FALSE(key_exists(record_key(row.type)));

        // Raised: cleared first (a one-shot reboot event only locally).
        info(row.type, "a1").set("id-0", warm());
        rule->on_anchor_delete_before(anchor(), warm(1000));
        // ANCHOR_REBOOT events are one-shot sends, so its raised record is dropped locally with no
        // clear call.
        if (row.type == events::ANCHOR_REBOOT) {
            EXPECT_TRUE(m_events.calls.empty());
        } else {
            EXPECT_EQ(m_events.lines(),
                      std::vector<std::string>{"clear WIN a1 " + events::to_string(row.type) + " " + severity});
        }
        EXPECT_FALSE(key_exists(record_key(row.type)));
    }
}

// Removing the record must not remove the reference biases that tdoa_bias_change compares against.
TEST_F(anchor_rules_common_test, removal_keeps_the_reference_biases) {
    auto rule = make_rule<events::tdoa_bias_change>();
    record<events::tdoa_bias_change_record>().set_bias("0001", 42);
    info(events::TDOA_BIAS_CHANGE).set("id-0", warm());
    rule->on_anchor_delete_before(anchor(), warm(1000));
    EXPECT_FALSE(key_exists(record_key(events::TDOA_BIAS_CHANGE)));
    // Only the data key goes. The biases hash under its own key keeps the 42 set above.
    EXPECT_EQ(field("anchors:a1:TDOA_BIAS_CHANGE:biases", "0001"), "42");
}

} // namespace
} // namespace orv::test
