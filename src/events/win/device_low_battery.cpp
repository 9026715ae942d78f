/*
 * Keeps each anchor's DEVICE_LOW_BATTERY event in step with its node's battery state. Two
 * configured levels stop a percentage that hovers near one limit from toggling the event. Each
 * anchor update reads the node's low-battery flag and its optional percentage, then loads the
 * anchor's record. A set or clear is distributed only when the wanted state differs from the
 * record's raised flag. Deleting an anchor drops its record.
 */
#include "events/win/device_low_battery.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

namespace orv::events {

using context::events::event_record_of;
using context::events::make_event_record;

device_low_battery::device_low_battery(context::accessor& context, events_distributor& distributor,
                                       data_synchronization::data_synchronizer& synchronizer,
                                       utils::logger& logger, const levels& config)
    : context_rule(context, distributor, synchronizer, logger, DEVICE_LOW_BATTERY),
      m_config(config) {}

void device_low_battery::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    // When the anchor fails this check, the rule leaves the event untouched.
    if (!anchor_rule_patterns::mac_check(*this, anchor, t)) {
        return;
    }
    const auto& node = anchor.get_node();
    const auto pr = node.get_parameters().get_bat_pr();
    // Example with a set level of 20 and a clear level of 30: 20, or the node's flag, raises; 25
    // keeps the current state; 31 clears, and so does no percentage with the flag off.
    const bool low = node.get_low_bat() || (pr && *pr <= m_config.set_percentage);

    auto record = make_event_record<event_record_of<orv::events::DEVICE_LOW_BATTERY>>(get_context().get_events(),
                                                                                          anchor.get_uid());
    // A low battery with the event already raised distributes nothing, so steady updates stay
    // quiet.
    if (low) {
        if (!record.is_raised()) {
            get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t);
        }
    } else if (pr && *pr <= m_config.clear_percentage) {
        // Between the two levels the event keeps its state.
    } else if (record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
    }
}

void device_low_battery::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    anchor_rule_patterns::remove_anchor_event<event_record_of<orv::events::DEVICE_LOW_BATTERY>>(*this, anchor, t);
}

} // namespace orv::events
