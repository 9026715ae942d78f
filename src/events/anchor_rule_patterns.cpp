/*
 * Holds the steps that anchor rules share. Each step reads the context and reports through the
 * calling rule and its distributor. node_to_judge runs the MAC check before the warm-up guard, so
 * an anchor without a MAC goes to the rule's delete handler even before warm-up ends.
 * sweep_project re-judges every listed anchor of a project through the rule's own update handler.
 * toggle sends only when the raised state changes.
 */
#include "events/anchor_rule_patterns.h"

#include "constants/constants.h"
#include "context/agent.h"
#include "context/location.h"
#include "context/node.h"
#include "context/project.h"
#include "context/sublocation.h"
#include "context/tdoa_settings.h"
#include "events/project_sublocations.h"

namespace orv::events::anchor_rule_patterns {

bool mac_check(context_rule& rule, const context::anchor& anchor, const timestamp& t) {
    if (!anchor.get_mac().empty()) {
        return true;
    }
    rule.on_anchor_delete_before(anchor, t);
    return false;
}

bool warmed_up(context::accessor& context, const context::node& node, const timestamp& t) {
    // Both spans must reach their thresholds: a node announced long ago is still not judged while
    // the agent has been running for a shorter time than the agent threshold.
    return t - node.get_announce_time() >= constants::time_after_node_announce &&
           t - context.get_agent().get_start_time() >= constants::time_after_agent_started;
}

const context::node* node_to_judge(context_rule& rule, const context::anchor& anchor, const timestamp& t) {
    if (!mac_check(rule, anchor, t)) {
        return nullptr;
    }
    // This is reached only for an anchor with a MAC, whose node must exist.
    const auto& node = anchor.get_node();
    if (!warmed_up(rule.get_context(), node, t)) {
        return nullptr;
    }
    return &node;
}

void sweep_project(context_rule& rule, const context::tdoa_settings& settings, const timestamp& t) {
    auto& anchors = rule.get_context().get_anchors();
    const auto judge_anchors = [&](const context::sublocation& sublocation) {
        sublocation.for_each_anchor([&](const std::string& anchor_uid) {
            // A listed anchor that is not registered (left by an interrupted
            // create or remove) has nothing to judge.
            if (const auto anchor = anchors.try_get(anchor_uid)) {
                rule.on_anchor_update_after(*anchor, t);
            }
            // Returning true keeps the walk going over the rest of the sublocation's anchors,
            // whether or not this one was found.
            return true;
        });
    };
    for_each_project_sublocation(rule.get_context(), settings.get_project_uid(), judge_anchors);
}

void toggle(base_rule& rule, const context::anchor& anchor, context::events::event_record& record,
            bool should_be_raised, const timestamp& t, const std::string& message) {
    // When the state already matches, nothing is sent, so repeating the same verdict at each tick
    // does not produce duplicate events.
    if (should_be_raised == record.is_raised()) {
        return;
    }
    if (should_be_raised) {
        rule.get_events_distributor().distribute(event_verb::set, anchor, record, rule.get_event_severity(), t,
                                                 {message});
    } else {
        rule.get_events_distributor().distribute(event_verb::clear, anchor, record, rule.get_event_severity(), t);
    }
}

} // namespace orv::events::anchor_rule_patterns
