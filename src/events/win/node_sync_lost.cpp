/*
 * Raises NODE_SYNC_LOST for an anchor while its node reports a lost sync frame, and clears it once
 * both sync values look normal again. Each update derives the wanted state from the node's
 * parameters and compares it with the record's raised flag. It acts only on a change and logs the
 * values that caused it. Deleting the anchor removes the record.
 */
#include "events/win/node_sync_lost.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"
#include "utils/logger.h"

#include <string>

namespace orv::events {

namespace patterns = anchor_rule_patterns;
using node_sync_lost_record = context::events::event_record_of<orv::events::NODE_SYNC_LOST>;

node_sync_lost::node_sync_lost(context::accessor& context, events_distributor& distributor,
                               data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, NODE_SYNC_LOST) {}

void node_sync_lost::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    const auto sf_addr = node.get_parameters().get_sf_addr();
    const unsigned sf_sfd = node.get_parameters().get_sf_sfd();
    // Either condition alone alarms: address "0000" with any value, or any address with a value of
    // 0.
    const bool should_alarm = sf_addr == "0000" || sf_sfd == 0;
    auto record = context::events::make_event_record<node_sync_lost_record>(context.get_events(), anchor.get_uid());
    const bool is_alarming = record.is_raised();
    // Equal states mean nothing changed, so steady updates produce no log line and no event.
    if (should_alarm == is_alarming) {
        return;
    }

    auto& logger = get_logger();
    const auto guard = logger.enter_function("node_sync_lost::on_anchor_update_after");
    // Logs both states and the inputs, so each transition can be traced to the parameters that
    // caused it.
    logger << "is_alarming: " << (is_alarming ? 1 : 0) << ", should_alarm: " << (should_alarm ? 1 : 0)
           << ", sf_addr: " << sf_addr << ", sf_sfd: " << sf_sfd;
    // The direction of the transition picks the verb: a set when entering the alarm, a clear when
    // leaving it.
    if (should_alarm) {
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t);
    } else {
        get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
    }
}

void node_sync_lost::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<node_sync_lost_record>(*this, anchor, t);
}

} // namespace orv::events
