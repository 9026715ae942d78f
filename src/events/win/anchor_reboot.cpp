/*
 * Sends a one-shot ANCHOR_REBOOT event through the events distributor each time an anchor's node
 * announces itself, and deletes the anchor's record when the anchor is deleted.
 */
#include "events/win/anchor_reboot.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "events/events_distributor.h"
#include "utils/exceptions.h"

#include <boost/none.hpp>

namespace orv::events {

using anchor_reboot_record = context::events::event_record_of<orv::events::ANCHOR_REBOOT>;

anchor_reboot::anchor_reboot(context::accessor& context, events_distributor& distributor,
                             data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, ANCHOR_REBOOT) {}

void anchor_reboot::on_node_announce(const context::anchor& _anchor, const timestamp& t) {
    // An announcement for an anchor with no MAC fails this ORV_CHECK, so no record is made or sent
    // for it.
    ORV_CHECK(! _anchor.get_mac().empty());
    auto record =
        context::events::make_event_record<anchor_reboot_record>(get_context().get_events(), _anchor.get_uid());
    get_events_distributor().distribute(event_verb::send, _anchor, record, get_event_severity(), t);
}

void anchor_reboot::on_anchor_delete_before(const context::anchor& anchor, const timestamp& /*t*/) {
    // A one-shot event is never cleared towards the monitor server.
    auto record =
        context::events::make_event_record<anchor_reboot_record>(get_context().get_events(), anchor.get_uid());
    // A record that is still raised is cleared only in the record itself before removal, and no
    // event is distributed for it.
    if (record.is_raised()) {
        record.clear();
    }
    record.remove();
}

} // namespace orv::events
