/*
 * Raises BRIDGE_ETH_DOWN for a bridge whose node's parent is another node, but only once the
 * condition has lasted. Anchor updates start the wait by storing its start as pending_set_time in
 * the record and watching the anchor in memory, or end the wait and clear the alarm. The periodic
 * tick walks only the watched anchors and raises when a wait is over. Since the first walk covers
 * every registered anchor, pending times left in records by an earlier run are taken up again.
 */
#include "events/win/bridge_eth_down.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/agent.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

namespace orv::events {

namespace patterns = anchor_rule_patterns;

bridge_eth_down_record::bridge_eth_down_record(const std::string& anchor_uid, redis::context& redis_context,
                                               context::accessor& context)
    : event_record(anchor_uid, BRIDGE_ETH_DOWN, redis_context, context),
      m_pending_set_time(extra_field("pending_set_time")) {}

boost::optional<utils::timestamp> bridge_eth_down_record::get_pending_set_time() const {
    const auto text = m_pending_set_time.get();
    // An empty stored text means no pending time; any other text is read back with
    // timestamp::deserialize.
    if (text.empty()) {
        return boost::none;
    }
    return timestamp::deserialize(text);
}

void bridge_eth_down_record::set_pending_set_time(const boost::optional<timestamp>& time) {
    m_pending_set_time.set(time ? time->serialize() : std::string());
}

void bridge_eth_down_record::clear_pending_set_time() { m_pending_set_time.set(""); }

bridge_eth_down::bridge_eth_down(context::accessor& context, events_distributor& distributor,
                                 data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, BRIDGE_ETH_DOWN) {}

void bridge_eth_down::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    // A bridge with a working uplink is its own parent.
    const bool down = node.get_parent() != node.get_mac() && anchor.is_bridge();
    auto record = context::events::make_event_record<bridge_eth_down_record>(context.get_events(), anchor.get_uid());
    if (!down) {
        if (record.is_raised()) {
            get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
        } else if (record.get_pending_set_time()) {
            record.clear_pending_set_time();
        }
        m_pending.set(anchor.get_uid(), false);
        return;
    }
    // The tick raises the alarm once the condition has lasted long enough.
    if (!record.is_raised()) {
        // Only the first down update stamps the start, so later updates do not push the wait back.
        if (!record.get_pending_set_time()) {
            record.set_pending_set_time(t);
        }
        // An anchor that is already raised is not watched, since the tick would only forget it.
        m_pending.set(anchor.get_uid(), true);
    }
}

void bridge_eth_down::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    auto record =
        context::events::make_event_record<bridge_eth_down_record>(get_context().get_events(), anchor.get_uid());
    if (record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
    }
    record.clear_pending_set_time();
    record.remove();
    m_pending.set(anchor.get_uid(), false);
}

void bridge_eth_down::on_periodic_update(const timestamp& t) {
    auto& context = get_context();
    // For time_after_agent_started after the agent starts, no bridge is judged, and the first full
    // walk waits as well.
    if (t - context.get_agent().get_start_time() < constants::time_after_agent_started) {
        return;
    }
    m_pending.for_each(context, t, [&](const std::string& uid) {
        auto record = context::events::make_event_record<bridge_eth_down_record>(context.get_events(), uid);
        if (record.is_raised()) {
            // Returning false stops watching the anchor; returning true keeps it due at the next
            // walk.
            return false;
        }
        const auto pending = record.get_pending_set_time();
        if (!pending) {
            return false;
        }
        const auto anchor = context.get_anchors().try_get(uid);
        // A bridge that vanished, stopped being a bridge or lost its MAC stays watched with its
        // pending time kept.
        if (!anchor || !anchor->is_bridge() || anchor->get_mac().empty()) {
            return true;
        }
        const auto& node = anchor->get_node();
        // Right after its node announces, a bridge is not judged, and its wait goes on.
        if (t - node.get_announce_time() < constants::time_after_node_announce) {
            return true;
        }
        // With a time_before_generate of 60 s, a wait started at 100 s raises at a tick at 161 s
        // but not at 160 s, because the gap must exceed the limit.
        if (t - *pending > constants::bridge_eth_down::time_before_generate) {
            get_events_distributor().distribute(event_verb::set, *anchor, record, get_event_severity(), t);
            // Once the alarm is raised, the pending time is dropped, so a later recovery goes
            // through the raised branch of the update handler.
            record.clear_pending_set_time();
            return false;
        }
        return true;
    });
}

} // namespace orv::events
