/*
 * Tests two rules that watch service modules: module_failed, built twice over one list of
 * emergency service names, and module_info. One module_failed instance raises EMERGENCY events for
 * modules whose name is on the list, and the other raises CRITICAL events for every other name.
 * The fixture helpers set a module's state in the context and then hand the re-read module to both
 * instances, as an update or as a modules-info refresh. Each test then checks the lines the
 * distributor sent and the records left in Redis. module_info_test checks module_info on its own:
 * it reports each new state-and-version pair of a module.
 */
#include "events/module/module_failed.h"
#include "events/module/module_info.h"

#include "context/events/event_record.h"
#include "context/module.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {
namespace {

using context::events::event_record_of;
using lines = std::vector<std::string>;

// Module m1 runs the emergency service "zenk-locator", m2 another service.
class module_rules_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        // Both instances get the same name list, and their event ids and severities decide which
        // side of the list each one reports; the first test checks that the split covers every
        // name exactly once.
        m_emer = std::make_unique<events::module_failed>(context(), m_distributor, m_synchronizer, m_logger,
                                                         events::MODULE_FAILED_EMER, m_emergency_modules);
        m_critical = std::make_unique<events::module_failed>(context(), m_distributor, m_synchronizer, m_logger,
                                                             events::MODULE_FAILED_CRITICAL, m_emergency_modules);
        // m1's name is on the emergency list and m2's is not, so m1 belongs to m_emer and m2 to
        // m_critical; both start active at 0 s.
        creator().create_module("m1", "zenk-locator", "active", at(0), "3.1");
        creator().create_module("m2", "zenk-web", "active", at(0), "1.0");
    }

    context::module module(const std::string& uid) { return context().get_modules().get(uid); }

    // The module enters `state` at `seconds` and both rules hear it then.
    void change_state(const std::string& uid, const std::string& state, double seconds) {
        // The state is stored before the rules are told, and updated() fetches the module again,
        // so each rule reads the stored state and change time.
        auto m = module(uid);
        m.set_state(state);
        m.set_state_change_time(at(seconds));
        updated(uid, seconds);
    }
    void updated(const std::string& uid, double seconds) {
        m_emer->on_module_update_after(module(uid), at(seconds));
        m_critical->on_module_update_after(module(uid), at(seconds));
    }
    void refreshed(double seconds) {
        m_emer->on_modules_info_updated(at(seconds));
        m_critical->on_modules_info_updated(at(seconds));
    }

    const std::vector<std::string> m_emergency_modules{"zenk-locator", "zenk-proxy"};
    std::unique_ptr<events::module_failed> m_emer;
    std::unique_ptr<events::module_failed> m_critical;
};

TEST_F(module_rules_test, each_module_belongs_to_exactly_one_failure_rule) {
    // The empty name is not on the list, so it falls to the critical rule; EXPECT_NE over two
    // bools means exactly one rule claims each name.
    for (const std::string name : {"zenk-locator", "zenk-proxy", "zenk-web", ""}) {
        EXPECT_NE(m_emer->should_report_module(name), m_critical->should_report_module(name)) << name;
    }
    EXPECT_TRUE(m_emer->should_report_module("zenk-proxy"));
    EXPECT_TRUE(m_critical->should_report_module("zenk-web"));
    EXPECT_EQ(m_emer->get_event_severity(), events::EMERGENCY);
    EXPECT_EQ(m_critical->get_event_severity(), events::CRITICAL);
}

TEST_F(module_rules_test, a_failed_module_raises_the_event_of_its_own_rule) {
    change_state("m1", "failed", 10);
    change_state("m2", "failed", 10);
    // The lines come in call order, m1 then m2; each failure goes only to the rule that owns the
    // module's name.
    EXPECT_EQ(take_sent(), (lines{"set MODULE m1 MODULE_FAILED_EMER EMERGENCY",
                                  "set MODULE m2 MODULE_FAILED_CRITICAL CRITICAL"}));
    EXPECT_FALSE(key_exists("modules:m1:MODULE_FAILED_CRITICAL:data"));
    EXPECT_FALSE(key_exists("modules:m2:MODULE_FAILED_EMER:data"));

    // While it stays failed nothing more is sent.
    updated("m1", 20);
    // A refresh judges the modules as well, but a failure that is already raised sends nothing
    // again.
    refreshed(30);
    EXPECT_TRUE(sent().empty());
}

// A raised failure ends once the module has been in another state for five
// minutes, at the first update or modules-info refresh after that.
struct clear_case {
    const char* name;
    double after; // seconds after the state change
    bool by_refresh;
    bool cleared;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const clear_case& c, std::ostream* out) { *out << c.name; }

class module_failure_clear : public module_rules_test, public ::testing::WithParamInterface<clear_case> {};

TEST_P(module_failure_clear, after_five_minutes_in_another_state) {
    const auto& c = GetParam();
    // The failure is raised at 10 s and the module leaves that state at 100 s, so the five minutes
    // count from 100 s. For example, update_at_5_minutes checks at 400 s, which is 300 s after the
    // change, and clears; 399.999 s does not.
    change_state("m2", "failed", 10);
    change_state("m2", "activating", 100);
    take_sent();
    EXPECT_TRUE(record<event_record_of<orv::events::MODULE_FAILED_CRITICAL>>("m2").is_raised());

    if (c.by_refresh) {
        refreshed(100 + c.after);
    } else {
        updated("m2", 100 + c.after);
    }
    EXPECT_EQ(sent(), c.cleared ? lines{"clear MODULE m2 MODULE_FAILED_CRITICAL CRITICAL"} : lines{});
    EXPECT_EQ(record<event_record_of<orv::events::MODULE_FAILED_CRITICAL>>("m2").is_raised(), !c.cleared);
}

INSTANTIATE_TEST_SUITE_P(cases, module_failure_clear,
                         ::testing::Values(clear_case{"update_after_4_minutes", 240, false, false},
                                           clear_case{"update_1_ms_before_5_minutes", 299.999, false, false},
                                           clear_case{"update_at_5_minutes", 300, false, true},
                                           clear_case{"refresh_after_4_minutes", 240, true, false},
                                           clear_case{"refresh_after_6_minutes", 360, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(module_rules_test, a_new_failure_after_the_clear_is_a_new_event) {
    change_state("m1", "failed", 10);
    const auto first = record<event_record_of<orv::events::MODULE_FAILED_EMER>>("m1").get_id();
    // Active from 20 s, the update at 320 s falls exactly 300 s later and clears the first event.
    change_state("m1", "active", 20);
    updated("m1", 320);
    take_sent();

    // A module found failed at a refresh is raised there.
    auto m1 = module("m1");
    m1.set_state("failed");
    m1.set_state_change_time(at(400));
    refreshed(410);
    EXPECT_EQ(sent(), lines{"set MODULE m1 MODULE_FAILED_EMER EMERGENCY"});
    EXPECT_NE(record<event_record_of<orv::events::MODULE_FAILED_EMER>>("m1").get_id(), first);
}

TEST_F(module_rules_test, a_module_that_changes_owner_loses_the_record_of_its_former_rule) {
    // m2 failed as an ordinary module; its service then counts as an emergency module.
    change_state("m2", "failed", 10);
    take_sent();
    // After the rename the module belongs to the emergency rule. m_emer hears the update first, so
    // its set line comes before the critical rule's clear, and the critical record is removed.
    module("m2").set_name("zenk-proxy");
    updated("m2", 20);
    EXPECT_EQ(sent(), (lines{"set MODULE m2 MODULE_FAILED_EMER EMERGENCY",
                             "clear MODULE m2 MODULE_FAILED_CRITICAL CRITICAL"}));
    EXPECT_FALSE(key_exists("modules:m2:MODULE_FAILED_CRITICAL:data"));
}

TEST_F(module_rules_test, deleting_a_module_clears_its_failure_and_removes_the_record) {
    change_state("m1", "failed", 10);
    take_sent();
    // Only m_emer owns m1, so the critical rule sends nothing; the emergency event is cleared and
    // its record deleted.
    m_emer->on_module_delete_before(module("m1"), at(20));
    m_critical->on_module_delete_before(module("m1"), at(20));
    EXPECT_EQ(sent(), lines{"clear MODULE m1 MODULE_FAILED_EMER EMERGENCY"});
    EXPECT_FALSE(key_exists("modules:m1:MODULE_FAILED_EMER:data"));
}

class module_info_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        m_rule = std::make_unique<events::module_info>(context(), m_distributor, m_synchronizer, m_logger);
        creator().create_module("m1", "zenk-locator", "active", at(0), "3.1");
    }

    std::unique_ptr<events::module_info> m_rule;
};

TEST_F(module_info_test, reports_every_new_state_or_version) {
    struct step {
        const char* state;
        const char* version;
        bool sent;
    };
    // Each step is judged against the pair stored by the step before it, so the first step sends
    // because nothing is stored yet.
    const std::vector<step> steps = {{"active", "3.1", true},  // nothing stored yet
                                     {"active", "3.1", false}, // identical
                                     {"active", "3.2", true},  // new version
                                     {"failed", "3.2", true},  // new state
                                     {"failed", "3.2", false}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        auto m1 = context().get_modules().get("m1");
        m1.set_state(steps[i].state);
        m1.set_version(steps[i].version);
        // Step i is judged at i seconds, so this rule sends even at 0 s, with no warm-up wait.
        m_rule->on_module_update_after(m1, at(static_cast<double>(i)));
        EXPECT_EQ(take_sent(), steps[i].sent ? lines{"send MODULE m1 MODULE_INFO INFO"} : lines{});
        // current_info is rewritten as JSON of state and version on every step, including the
        // steps that send nothing.
        EXPECT_EQ(field("modules:m1:MODULE_INFO:data", "current_info"),
                  std::string(R"({"state":")") + steps[i].state + R"(","version":")" + steps[i].version + "\"}");
    }

    // Deleting the module forgets the stored pair without a message.
    m_rule->on_module_delete_before(context().get_modules().get("m1"), at(10));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(key_exists("modules:m1:MODULE_INFO:data"));
}

} // namespace
} // namespace orv::test
