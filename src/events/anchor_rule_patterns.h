#pragma once

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/objects_repository.h"
#include "events/context_rule.h"
#include "events/events_distributor.h"
#include "events/watched_anchors.h"

#include <boost/optional.hpp>

#include <string>

namespace orv::context {
class node;
class tdoa_settings;
} // namespace orv::context

// The steps that the anchor rules share. `rule` is the calling rule; the
// severity handed to the distributor is always the rule's own.
namespace orv::events::anchor_rule_patterns {

using timestamp = utils::timestamp;

// MAC check: an anchor without a MAC is handled as the rule's own
// on_anchor_delete_before(anchor, t); returns false then, and the rule stops.
bool mac_check(context_rule& rule, const context::anchor& anchor, const timestamp& t);

// Warm-up guard: true when both the node's announcement and the agent's start
// lie at least 300 seconds before t; a rule judges the anchor only then.
bool warmed_up(context::accessor& context, const context::node& node, const timestamp& t);

// The anchor's node when the rule judges the anchor at t: after the MAC check
// and the warm-up guard above; nothing when either stops the rule. The node
// of a MAC-bearing anchor must exist.
const context::node* node_to_judge(context_rule& rule, const context::anchor& anchor, const timestamp& t);

// Project sweep: runs the rule's own on_anchor_update_after on every anchor of
// every sublocation of every location of the settings' project, when that
// project exists.
void sweep_project(context_rule& rule, const context::tdoa_settings& settings, const timestamp& t);

// Toggle: raises (with the message) or clears the record when its raised state
// differs from `should_be_raised`; sends nothing otherwise.
void toggle(base_rule& rule, const context::anchor& anchor, context::events::event_record& record,
            bool should_be_raised, const timestamp& t, const std::string& message = std::string());

// Anchor removal: clears the rule's record of the anchor if it is raised, then
// removes it. Extra hashes of the record stay.
template <typename Record>
void remove_anchor_event(base_rule& rule, const context::anchor& anchor, const timestamp& t) {
    auto record = context::events::make_event_record<Record>(rule.get_context().get_events(), anchor.get_uid());
    if (record.is_raised()) {
        rule.get_events_distributor().distribute(event_verb::clear, anchor, record, rule.get_event_severity(), t);
    }
    record.remove();
}

// Expiry: clears the raised records of the watched anchors once t is past
// deadline(record). The record is read again only at its deadline, which may
// have moved later meanwhile. An anchor stays watched while its record is raised.
template <typename Record, typename Deadline>
void clear_expired(base_rule& rule, watched_anchors& raised, const timestamp& t, Deadline deadline) {
    auto& context = rule.get_context();
    raised.for_each(context, t, [&](const std::string& uid) {
        auto record = context::events::make_event_record<Record>(context.get_events(), uid);
        if (!record.is_raised()) {
            return false;
        }
        const timestamp due = deadline(record);
        if (t <= due) {
            raised.watch(uid, due);
            return true;
        }
        if (auto anchor = context.get_anchors().try_get(uid)) {
            rule.get_events_distributor().distribute(event_verb::clear, *anchor, record, rule.get_event_severity(), t);
            return false;
        }
        return true;
    });
}

} // namespace orv::events::anchor_rule_patterns
