/*
 * Tests the rule base classes, the dispatch that rule_table runs over its rules, the shared
 * anchor-rule steps in anchor_rule_patterns, and the agent start and stop events. Probe rules push
 * text entries into one shared vector, so each test can compare the exact order in which rules and
 * objects were visited. The recording distributor turns every event that is sent into a line such
 * as "set WIN a1 TDOA_BIAS_CHANGE WARNING jumped", and the recording synchronizer lists every
 * context rule that subscribed. rules_test runs on a real site context, rule_table_test builds the
 * whole table on a recording loop, and agent_events_test reads real queued JSON events and the raw
 * Redis hashes.
 */
#include "events_fixture.h"

#include "context/agent.h"
#include "context/events/event_record.h"
#include "context/tdoa_settings.h"
#include "events/anchor_rule_patterns.h"
#include "events/base_rule.h"
#include "events/context_rule.h"
#include "events/rule_table.h"
#include "events/server/agent_has_started.h"
#include "events/server/agent_has_stopped.h"
#include "events/win/tdoa_bias_change.h"
#include "win_link/win_message_sender.h"

#include "mocks/message_stream_mock.h"
#include "support/context_fixture.h"
#include "support/quiet_logger.h"
#include "support/recording_data_synchronizer.h"
#include "support/recording_events_distributor.h"
#include "support/syslog_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <syslog.h>

namespace orv::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace ev = orv::events;
namespace ce = orv::context::events;
namespace patterns = orv::events::anchor_rule_patterns;
using utils::timestamp;

// A function-local static, built on its first call, so every rule in this file logs through the
// same quiet logger.
utils::logger& quiet_logger() {
    static utils::logger logger = make_quiet_logger();
    return logger;
}

// The tables built here must never ask a node for a parameter; any such request fails the test.
class unused_message_sender : public win_message_sender {
public:
    void request_node_parameter(const std::string&, std::uint8_t) override { ADD_FAILURE() << "not expected"; }
};

// A context rule that writes down the ticks and replayed objects it hears.
class probe_rule : public ev::context_rule {
public:
    // Keeps the log by reference, so the vector must outlive the rule. Because it is a
    // context_rule, building it subscribes it to the synchronizer.
    probe_rule(context::accessor& context, ev::events_distributor& distributor,
               data_synchronization::data_synchronizer& synchronizer, std::string name,
               std::vector<std::string>& log)
        : context_rule(context, distributor, synchronizer, quiet_logger(), ev::NODE_REPORT, ev::INFO),
          m_name(std::move(name)), m_log(log) {}

    void on_periodic_update(const timestamp& t) override {
        // Entries look like "r1 tick 1700000000000" for t0; the value is milliseconds since the
        // epoch.
        m_log.push_back(m_name + " tick " + std::to_string(t.milliseconds_since_epoch()));
    }
    void on_location_update_after(const context::location& location, const timestamp&) override {
        m_log.push_back(m_name + " location " + location.get_uid());
    }
    void on_sublocation_update_after(const context::sublocation& sublocation, const timestamp&) override {
        m_log.push_back(m_name + " sublocation " + sublocation.get_uid());
    }
    void on_anchor_update_after(const context::anchor& anchor, const timestamp&) override {
        m_log.push_back(m_name + " anchor " + anchor.get_uid());
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// Rules that override nothing.
class plain_rule : public ev::base_rule {
public:
    // base_rule takes no synchronizer, so this rule receives ticks but no object notifications.
    plain_rule(context::accessor& context, ev::events_distributor& distributor)
        : base_rule(context, distributor, quiet_logger(), ev::NODE_REPORT, ev::INFO) {}
};

class plain_context_rule : public ev::context_rule {
public:
    // Subscribes like any context rule but overrides no hook, which shows that the default hooks
    // do nothing and send nothing.
    plain_context_rule(context::accessor& context, ev::events_distributor& distributor,
                       data_synchronization::data_synchronizer& synchronizer)
        : context_rule(context, distributor, synchronizer, quiet_logger(), ev::SCHEDULE_DIFFERS,
                                   ev::CRITICAL) {}
};

// An anchor rule built from the shared steps: raises TDOA_BIAS_CHANGE while
// `should_raise` holds, for warmed-up anchors with a MAC.
class pattern_rule : public ev::context_rule {
public:
    pattern_rule(context::accessor& context, ev::events_distributor& distributor,
                 data_synchronization::data_synchronizer& synchronizer)
        : context_rule(context, distributor, synchronizer, quiet_logger(), ev::TDOA_BIAS_CHANGE,
                                   ev::WARNING) {}

    // Test knobs: should_raise picks raise or clear; judged lists the anchors that passed
    // node_to_judge; removed lists the anchors that reached on_anchor_delete_before.
    bool should_raise = true;
    std::vector<std::string> judged;
    std::vector<std::string> removed;

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override {
        // As the tests below show, node_to_judge returns false before warm-up ends. For an anchor
        // with no MAC, it also routes the anchor to on_anchor_delete_before.
        if (!patterns::node_to_judge(*this, anchor, t)) {
            return;
        }
        judged.push_back(anchor.get_uid());
        auto record = ce::make_event_record<ev::tdoa_bias_change_record>(get_context().get_events(), anchor.get_uid());
        // toggle sends a set with the text "jumped" only when the record is not yet raised, and a
        // clear with no text only when the record is raised. Repeating the same decision sends
        // nothing.
        patterns::toggle(*this, anchor, record, should_raise, t, "jumped");
    }
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override {
        removed.push_back(anchor.get_uid());
        // When the record is raised, this sends a clear and then deletes the data hash. When it is
        // not raised, it only deletes the hash. The biases hash survives in both cases.
        patterns::remove_anchor_event<ev::tdoa_bias_change_record>(*this, anchor, t);
    }
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override {
        // Runs the anchor hook, or the removal path for anchors without a MAC, on every anchor of
        // the settings' project. An unknown project yields no anchors and no error.
        patterns::sweep_project(*this, settings, t);
    }
};

const timestamp t0 = timestamp::from_milliseconds(1700000000000);

// Rules on a real site context (no monitor server link needed).
class rules_test : public context_fixture {
protected:
    recording_events_distributor m_distributor;
    recording_data_synchronizer m_synchronizer{quiet_logger()};
    // Shared by all probe rules of a test, so one vector holds the interleaved order of every
    // rule.
    std::vector<std::string> m_log;
};

TEST_F(rules_test, rules_know_their_kind_severity_and_name) {
    plain_rule rule(context(), m_distributor);
    EXPECT_EQ(rule.get_event_type(), ev::NODE_REPORT);
    EXPECT_EQ(rule.get_event_severity(), ev::INFO);
    EXPECT_EQ(rule.get_event_name(), "NODE_REPORT");
    // The rule keeps references to the context and distributor it was given, not copies, so the
    // addresses match.
    EXPECT_EQ(&rule.get_context(), &context());
    EXPECT_EQ(&rule.get_events_distributor(), &m_distributor);
}

TEST_F(rules_test, context_rules_register_when_built_and_ignore_what_they_do_not_watch) {
    probe_rule first(context(), m_distributor, m_synchronizer, "first", m_log);
    plain_context_rule plain(context(), m_distributor, m_synchronizer);
    probe_rule last(context(), m_distributor, m_synchronizer, "last", m_log);
    // Each context rule subscribes once, in construction order. plain_rule is absent from this
    // list because it is not a context rule.
    ASSERT_EQ(m_synchronizer.subscribers.size(), 3u);
    EXPECT_EQ(m_synchronizer.subscribers[1], &plain);

    create_small_site(creator());
    const auto anchor = creator().create_anchor("a1", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    const auto module = creator().create_module("m1", "x", "active", t0, "1");
    // This fans each notification out to every subscriber. Only the anchor hook, which only the
    // probes override, produces log entries; the module, modules-info and location-delete hooks
    // fall to the do-nothing defaults.
    auto& notify = m_synchronizer.distributor();
    notify.notify_anchor_update_after(anchor, t0);
    notify.notify_module_update_after(module, t0);
    notify.notify_modules_info_updated(t0);
    notify.notify_location_delete_after("l1", t0);
    plain.on_periodic_update(t0);
    EXPECT_THAT(m_log, ElementsAre("first anchor a1", "last anchor a1"));
    EXPECT_THAT(m_distributor.calls, IsEmpty());
}

TEST_F(rules_test, the_tick_reaches_every_rule_in_order) {
    std::vector<std::unique_ptr<ev::rule>> rules;
    rules.push_back(std::make_unique<probe_rule>(context(), m_distributor, m_synchronizer, "r1", m_log));
    rules.push_back(std::make_unique<plain_rule>(context(), m_distributor));
    rules.push_back(std::make_unique<probe_rule>(context(), m_distributor, m_synchronizer, "r3", m_log));
    // tick calls on_periodic_update on each rule in vector order. plain_rule is called too but has
    // no log, so only r1 and r3 appear.
    ev::rule_table::tick(rules, t0);
    // One second later gives 1700000001000, i.e. t0 plus 1000 ms.
    ev::rule_table::tick(rules, t0 + std::chrono::seconds(1));
    EXPECT_THAT(m_log, ElementsAre("r1 tick 1700000000000", "r3 tick 1700000000000", "r1 tick 1700000001000",
                                   "r3 tick 1700000001000"));
    EXPECT_THAT(m_distributor.calls, IsEmpty());
}

TEST_F(rules_test, the_replay_visits_locations_then_sublocations_then_anchors) {
    creator().create_company("c1");
    creator().create_project("p1", "c1");
    // l2, s2 and a2 are created before l1, s1 and a1. The replay still visits the "1" objects
    // first, which shows that replay does not follow creation order.
    creator().create_location("l2", "p1");
    creator().create_location("l1", "p1");
    creator().create_sublocation("s2", "l2");
    creator().create_sublocation("s1", "l1");
    creator().create_anchor("a2", "A", "ANCHOR", "s2", "l2", "p1", "c1");
    creator().create_anchor("a1", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    probe_rule r1(context(), m_distributor, m_synchronizer, "r1", m_log);
    probe_rule r2(context(), m_distributor, m_synchronizer, "r2", m_log);
    // Every object of one kind is visited before the next kind. Each object goes to every rule in
    // list order before the next object is visited.
    ev::rule_table::replay(context(), {r1, r2}, t0, quiet_logger(), m_should_stop);
    EXPECT_THAT(m_log, ElementsAre("r1 location l1", "r2 location l1", "r1 location l2", "r2 location l2",
                                   "r1 sublocation s1", "r2 sublocation s1", "r1 sublocation s2",
                                   "r2 sublocation s2", "r1 anchor a1", "r2 anchor a1", "r1 anchor a2",
                                   "r2 anchor a2"));
}

// Fails on every anchor, the way anchor_sync_master fails on a project without
// TDOA settings.
class failing_probe_rule : public probe_rule {
public:
    using probe_rule::probe_rule;
    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override {
        probe_rule::on_anchor_update_after(anchor, t);
        // Throws after logging, so the log proves that the hook was entered before the replay
        // moved on.
        throw std::runtime_error("no TDOA settings");
    }
};

TEST_F(rules_test, the_replay_goes_on_past_a_rule_that_fails) {
    syslog_capture capture;
    create_small_site(creator());
    creator().create_anchor("a2", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    creator().create_anchor("a1", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    probe_rule r1(context(), m_distributor, m_synchronizer, "r1", m_log);
    failing_probe_rule failing(context(), m_distributor, m_synchronizer, "failing", m_log);
    probe_rule r3(context(), m_distributor, m_synchronizer, "r3", m_log);
    // Each rule's failure is caught per object. The rules after it still get the same object, and
    // the remaining objects are still visited.
    EXPECT_NO_THROW(ev::rule_table::replay(context(), {r1, failing, r3}, t0, quiet_logger(), m_should_stop));
    // The error line names the object and the rule's event name, which is NODE_REPORT because
    // probe_rule registers with that kind.
    EXPECT_THAT(m_log, ElementsAre("r1 location l1", "failing location l1", "r3 location l1", "r1 sublocation s1",
                                   "failing sublocation s1", "r3 sublocation s1", "r1 anchor a1",
                                   "failing anchor a1", "r3 anchor a1", "r1 anchor a2", "failing anchor a2",
                                   "r3 anchor a2"));
    // The first failure is logged.
    EXPECT_THAT(capture.lines(LOG_ERR), Contains("replay of anchor a1: NODE_REPORT failed"));
}

// A stop ends the replay: one requested while a rule judges an object ends it
// before the next object, and one that a rule meets (a write a stop gave up)
// ends it at once; the caller hears it.
TEST_F(rules_test, a_stop_ends_the_replay) {
    create_small_site(creator());
    creator().create_anchor("a2", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    creator().create_anchor("a1", "A", "ANCHOR", "s1", "l1", "p1", "c1");
    class stopping_rule : public probe_rule {
    public:
        stopping_rule(context::accessor& context, ev::events_distributor& distributor,
                      data_synchronization::data_synchronizer& synchronizer, std::vector<std::string>& log,
                      std::atomic<bool>& should_stop, bool throws)
            : probe_rule(context, distributor, synchronizer, "stopping", log), m_should_stop(should_stop),
              m_throws(throws) {}
        // Sets the shared stop flag while judging, and in the throwing variant also throws the
        // stopped exception straight away.
        void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override {
            probe_rule::on_anchor_update_after(anchor, t);
            m_should_stop = true;
            if (m_throws) {
                ORV_THROW_STOPPED();
            }
        }

    private:
        std::atomic<bool>& m_should_stop;
        bool m_throws;
    };
    // The rules are rebuilt on each pass, so each variant starts with a clean log and a cleared
    // flag.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "a rule meets the stop" : "a stop while a rule judges");
        m_log.clear();
        m_should_stop = false;
        probe_rule r1(context(), m_distributor, m_synchronizer, "r1", m_log);
        stopping_rule stopping(context(), m_distributor, m_synchronizer, m_log, m_should_stop, throws);
        probe_rule r3(context(), m_distributor, m_synchronizer, "r3", m_log);
        // In both variants the replay ends by throwing stopped_exception to the caller; it does
        // not return normally.
        EXPECT_THROW(ev::rule_table::replay(context(), {r1, stopping, r3}, t0, quiet_logger(), m_should_stop),
                     stopped_exception);
        std::vector<std::string> expected = {"r1 location l1", "stopping location l1", "r3 location l1",
                                             "r1 sublocation s1", "stopping sublocation s1", "r3 sublocation s1",
                                             "r1 anchor a1", "stopping anchor a1"};
        // A flag set during judging is acted on only before the next object, so r3 still judges
        // a1. A thrown stop ends the replay at once, so r3 never sees a1. Neither variant reaches
        // a2.
        if (!throws) {
            expected.push_back("r3 anchor a1");
        }
        EXPECT_EQ(m_log, expected);
    }
}

class anchor_patterns_test : public rules_test {
protected:
    // Site used below: a1 in s1 bound to AA:01, a2 in s1 with no MAC, a3 in s2 bound to AA:03.
    // Both nodes are announced at t0, the agent starts at t0, and the rule is built last.
    void SetUp() override {
        rules_test::SetUp();
        creator().create_company("c1");
        creator().create_project("p1", "c1");
        creator().create_location("l1", "p1");
        creator().create_location("l2", "p1");
        creator().create_sublocation("s1", "l1");
        creator().create_sublocation("s2", "l2");
        bind(creator().create_anchor("a1", "A1", "ANCHOR", "s1", "l1", "p1", "c1"), "AA:01");
        creator().create_anchor("a2", "A2", "ANCHOR", "s1", "l1", "p1", "c1");
        bind(creator().create_anchor("a3", "A3", "ANCHOR", "s2", "l2", "p1", "c1"), "AA:03");
        context().get_agent().set_start_time(t0);
        m_rule = std::make_unique<pattern_rule>(context(), m_distributor, m_synchronizer);
    }
    void TearDown() override {
        // The rule goes before the base teardown, so it never outlives the context it holds a
        // reference to.
        m_rule.reset();
        rules_test::TearDown();
    }
    void bind(context::anchor anchor, const std::string& mac) {
        auto node = creator().create_node(mac);
        node.set_announce_time(t0);
        anchor.set_mac(mac);
    }
    context::anchor anchor(const std::string& uid) { return context().get_anchors().get(uid); }
    ev::tdoa_bias_change_record record(const std::string& uid) {
        return ce::make_event_record<ev::tdoa_bias_change_record>(context().get_events(), uid);
    }

    pattern_rule& rule() { return *m_rule; }

    std::unique_ptr<pattern_rule> m_rule;
};

TEST_F(anchor_patterns_test, warm_up_waits_for_both_the_announcement_and_the_agent_start) {
    // From the steps below: an anchor is judged only when t is at least 300 s after both its
    // node's announcement and the agent start. An announcement at t0+10 s, for example, would
    // delay judging until t0+310 s.
    const auto warm = t0 + std::chrono::seconds(300);
    // One millisecond short of the warm-up is still not judged.
    rule().on_anchor_update_after(anchor("a1"), warm - std::chrono::milliseconds(1));
    EXPECT_THAT(rule().judged, IsEmpty());

    context().get_nodes().get("AA:01").set_announce_time(t0 + std::chrono::seconds(10));
    rule().on_anchor_update_after(anchor("a1"), warm);
    EXPECT_THAT(rule().judged, IsEmpty());
    context().get_nodes().get("AA:01").set_announce_time(t0);
    context().get_agent().set_start_time(t0 + std::chrono::seconds(10));
    rule().on_anchor_update_after(anchor("a1"), warm);
    EXPECT_THAT(rule().judged, IsEmpty());

    context().get_agent().set_start_time(t0);
    rule().on_anchor_update_after(anchor("a1"), warm);
    EXPECT_THAT(rule().judged, ElementsAre("a1"));
    // Judged exactly at the warm-up boundary. The first decision on a record that is not raised
    // sends a set.
    EXPECT_THAT(m_distributor.lines(), ElementsAre("set WIN a1 TDOA_BIAS_CHANGE WARNING jumped"));
}

TEST_F(anchor_patterns_test, toggle_sends_only_changes_and_clears_without_a_message) {
    const auto t = t0 + std::chrono::minutes(10);
    rule().on_anchor_update_after(anchor("a1"), t);
    rule().on_anchor_update_after(anchor("a1"), t);
    rule().should_raise = false;
    rule().on_anchor_update_after(anchor("a1"), t);
    rule().on_anchor_update_after(anchor("a1"), t);
    // Four calls give two lines: a repeated raise and a repeated clear each send nothing.
    EXPECT_THAT(m_distributor.lines(), ElementsAre("set WIN a1 TDOA_BIAS_CHANGE WARNING jumped",
                                                   "clear WIN a1 TDOA_BIAS_CHANGE WARNING"));
    // The clear is written to Redis as well as sent.
    EXPECT_FALSE(record("a1").is_raised());
}

TEST_F(anchor_patterns_test, anchor_without_mac_is_handled_as_removed_and_removal_clears_first) {
    const auto t = t0 + std::chrono::minutes(10);
    auto raised = record("a2");
    // Raise a2's record directly, with a stored bias, so the removal path has something to clear.
    raised.set("old", t0);
    raised.set_bias("0A01", 5);
    rule().on_anchor_update_after(anchor("a2"), t);
    EXPECT_THAT(rule().removed, ElementsAre("a2"));
    EXPECT_THAT(rule().judged, IsEmpty());
    EXPECT_THAT(m_distributor.lines(), ElementsAre("clear WIN a2 TDOA_BIAS_CHANGE WARNING"));
    const auto keys = all_keys();
    // The biases hash survives removal; only the data hash is deleted.
    EXPECT_THAT(keys, Contains("anchors:a2:TDOA_BIAS_CHANGE:biases"));
    EXPECT_THAT(keys, ::testing::Not(Contains("anchors:a2:TDOA_BIAS_CHANGE:data")));

    // A record that is not raised is only removed.
    m_distributor.clear_calls();
    // a1's record was never raised, so its removal only deletes the hash and sends nothing.
    rule().on_anchor_delete_before(anchor("a1"), t);
    EXPECT_THAT(m_distributor.calls, IsEmpty());
    EXPECT_THAT(all_keys(), ::testing::Not(Contains("anchors:a1:TDOA_BIAS_CHANGE:data")));
}

TEST_F(anchor_patterns_test, project_sweep_runs_the_rule_on_every_anchor_of_the_project) {
    const auto t = t0 + std::chrono::minutes(10);
    rule().on_tdoa_settings_update_after(creator().create_tdoa_settings("p1"), t);
    // a1 and a3 are in different locations of p1, and both are judged. a2 has no MAC, so it goes
    // to removal instead.
    EXPECT_THAT(rule().judged, ElementsAre("a1", "a3"));
    EXPECT_THAT(rule().removed, ElementsAre("a2"));

    rule().judged.clear();
    rule().on_tdoa_settings_update_after(creator().create_tdoa_settings("p-unknown"), t);
    EXPECT_THAT(rule().judged, IsEmpty());
}

// The table on a recording loop: its timers and its own two rules.
class rule_table_test : public rules_test {
protected:
    // Builds the full table with the recording loop and the recording synchronizer, so its timers
    // and subscriptions can be inspected.
    std::unique_ptr<ev::rule_table> make_table() {
        return std::make_unique<ev::rule_table>(context(), m_distributor, m_sender, m_synchronizer,
                                                          quiet_logger(), m_stream, m_loop,
                                                          std::vector<std::string>{"zenk-locator"}, m_events, m_should_stop);
    }

    recording_events_loop m_loop;
    unused_message_sender m_sender;
    ::testing::NiceMock<message_stream_mock> m_stream;
    config::events_t m_events;
};

TEST_F(rule_table_test, ticks_every_second_and_replays_once_330_seconds_after_start) {
    auto table = make_table();
    // Its own two timers, then the check timer of the bridge link latency rule.
    ASSERT_EQ(m_loop.timers().size(), 3u);
    auto& tick = *m_loop.timers()[0];
    auto& replay = *m_loop.timers()[1];
    EXPECT_EQ(tick.period, std::chrono::seconds(1));
    EXPECT_EQ(replay.period, std::chrono::seconds(330));
    EXPECT_TRUE(tick.running);
    EXPECT_TRUE(replay.running);

    // The loop reports how many timers fired. At 330 s the replay fires together with the tick and
    // then stops itself once, so at 660 s only the tick fires.
    EXPECT_EQ(m_loop.advance_to(std::chrono::seconds(1), t0), 1);
    EXPECT_EQ(m_loop.advance_to(std::chrono::seconds(330), t0), 2);
    EXPECT_FALSE(replay.running);
    EXPECT_EQ(replay.stops, 1);
    EXPECT_EQ(m_loop.advance_to(std::chrono::seconds(660), t0), 1); // the tick only
    EXPECT_TRUE(tick.running);

    // Destroying the table destroys its timers.
    table.reset();
    EXPECT_FALSE(tick.alive);
    EXPECT_FALSE(replay.alive);
}

TEST_F(rule_table_test, builds_the_agent_rules_in_table_order_with_start_and_stop_events) {
    auto table = make_table();
    std::vector<ev::event_type> kinds;
    for (const auto& rule : table->get_rules()) {
        kinds.push_back(rule->get_event_type());
    }
    // The rules of the other kinds join in their places as they land.
    EXPECT_THAT(kinds, ElementsAreArray({ev::ANCHOR_SYNC_MASTER, ev::ANCHOR_REBOOT, ev::FREQUENT_REBOOT,
                                         ev::BRIDGE_ETH_DOWN, ev::NODE_SYNC_LOST, ev::TDOA_BIAS_CHANGE,
                                         ev::TDOA_BIAS_EXCEEDS_THRESHOLD, ev::UNRESPONSIVE_NODE,
                                         ev::SCHEDULE_DIFFERS, ev::NODE_REPORT, ev::BATTERY_LEVEL,
                                         ev::DEVICE_LOW_BATTERY, ev::BRIDGE_LINK_HIGH_LATENCY,
                                         ev::MODULE_FAILED_EMER, ev::MODULE_FAILED_CRITICAL, ev::MODULE_INFO,
                                         ev::AGENT_HAS_STARTED, ev::AGENT_HAS_STOPPED, ev::SITE_DISCONNECTED,
                                         ev::NWK_SERVICE_MODE, ev::LSB_STARTED, ev::LSB_STOPPED,
                                         ev::LSB_AUTOSTART_DISABLED}));
    // Every context rule of the table subscribes to the synchronizer, and nothing else does.
    EXPECT_EQ(table->get_context_rules().size(), m_synchronizer.subscribers.size());
    // Building the table sends a paired clear of AGENT_HAS_STARTED. Destroying it sends a paired
    // set of AGENT_HAS_STOPPED whose other_type names AGENT_HAS_STARTED.
    EXPECT_THAT(m_distributor.lines(), ElementsAre("clear_paired SERVER AGENT_HAS_STARTED INFO"));

    table.reset();
    EXPECT_THAT(m_distributor.lines(), ElementsAre("clear_paired SERVER AGENT_HAS_STARTED INFO",
                                                   "set_paired SERVER AGENT_HAS_STOPPED INFO"));
    EXPECT_EQ(m_distributor.calls[1].other_type, ev::AGENT_HAS_STARTED);
}

TEST_F(rule_table_test, a_failing_stop_event_is_logged_and_the_stop_goes_on) {
    syslog_capture syslog;
    auto rule = std::make_unique<ev::agent_has_stopped>(context(), m_distributor, quiet_logger());
    // The next distributor call fails with this text, and the failed call is not recorded.
    m_distributor.fail_next = "events queue is gone";
    // A failed stop event in the destructor is logged to syslog rather than thrown.
    EXPECT_NO_THROW(rule.reset());
    EXPECT_THAT(m_distributor.calls, IsEmpty());
    const auto errors = syslog.lines(LOG_ERR);
    EXPECT_THAT(errors, Contains(HasSubstr("events queue is gone")));
    EXPECT_THAT(errors, Contains(HasSubstr("Cannot send the agent's stop event")));
}

// Start and stop events on the real road, into the "events" queue.
class agent_events_test : public events_fixture {
protected:
    std::unique_ptr<ev::rule_table> make_table() {
        return std::make_unique<ev::rule_table>(ctx(), distributor(), m_sender, m_synchronizer,
                                                          m_environment->get_logger(), m_stream, m_loop,
                                                          std::vector<std::string>{}, m_config->events, m_stop);
    }
    // (type, uid) of every queued event, oldest first.
    std::vector<std::pair<std::string, std::string>> queued_kinds() {
        std::vector<std::pair<std::string, std::string>> out;
        // Each queued event is JSON; only its "type" and "uid" are kept.
        for (const auto& text : queued_events()) {
            const auto json = utils::json_parse(text);
            out.emplace_back(json["type"].asString(), json["uid"].asString());
        }
        return out;
    }
    std::string raw(const std::string& key, const std::string& field) {
        // The records of this fixture live in Redis database 7, so raw reads must select it.
        return s_redis->command_in_db(7, "HGET %s %s", key.c_str(), field.c_str());
    }

    recording_data_synchronizer m_synchronizer{quiet_logger()};
    unused_message_sender m_sender;
    ::testing::NiceMock<message_stream_mock> m_stream;
};

TEST_F(agent_events_test, a_clean_stop_then_a_start_sends_stopped_then_started_with_the_stop_uid) {
    // A full start and clean stop, then a second start. The second start reuses the stop's uid as
    // its own, and stores that uid as the started record's id.
    make_table().reset();
    auto second = make_table();
    const auto events = queued_kinds();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "AGENT_HAS_STARTED");
    EXPECT_EQ(events[1].first, "AGENT_HAS_STOPPED");
    EXPECT_EQ(events[2].first, "AGENT_HAS_STARTED");
    EXPECT_NE(events[0].second, events[1].second);
    EXPECT_EQ(events[2].second, events[1].second);
    // After the next start, the stop record reads "false" and the start record reads "true".
    EXPECT_EQ(raw("server:AGENT_HAS_STOPPED:data", "raised"), "false");
    EXPECT_EQ(raw("server:AGENT_HAS_STARTED:data", "raised"), "true");
    EXPECT_EQ(raw("server:AGENT_HAS_STARTED:data", "id"), events[1].second);
}

TEST_F(agent_events_test, starts_without_a_clean_stop_send_started_with_fresh_uids) {
    // A run that ends without destroying its rules (a crash) sends no stop event.
    ev::agent_has_started first(ctx(), distributor(), m_environment->get_logger());
    // With no stop in between, each start gets a fresh uid. No stop record is ever written, so its
    // raised field is absent.
    ev::agent_has_started second(ctx(), distributor(), m_environment->get_logger());
    const auto events = queued_kinds();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "AGENT_HAS_STARTED");
    EXPECT_EQ(events[1].first, "AGENT_HAS_STARTED");
    EXPECT_NE(events[0].second, events[1].second);
    EXPECT_EQ(raw("server:AGENT_HAS_STOPPED:data", "raised"), "");

    // A stop after an unclean one is a fresh stop event; the next start carries it.
    { ev::agent_has_stopped stop(ctx(), distributor(), m_environment->get_logger()); }
    // A start after a stop, even after an unclean run, carries the stop's uid.
    ev::agent_has_started third(ctx(), distributor(), m_environment->get_logger());
    const auto all = queued_kinds();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].first, "AGENT_HAS_STOPPED");
    EXPECT_EQ(all[3].second, all[2].second);
}

} // namespace
} // namespace orv::test
