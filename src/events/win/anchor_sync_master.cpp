/*
 * Checks the node of each judged anchor against its project's TDOA settings. A node the settings
 * list as master must synchronise to itself or to no node, and any other node must not synchronise
 * to itself. The verdict, with a message naming the anchor's MAC, goes to the shared toggle
 * pattern for ANCHOR_SYNC_MASTER. A settings change re-judges the whole project, and deleting an
 * anchor removes its record.
 */
#include "events/win/anchor_sync_master.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/tdoa_settings.h"
#include "events/anchor_rule_patterns.h"

#include <string>

namespace orv::events {

namespace patterns = anchor_rule_patterns;
using anchor_sync_master_record = context::events::event_record_of<orv::events::ANCHOR_SYNC_MASTER>;

anchor_sync_master::anchor_sync_master(context::accessor& context, events_distributor& distributor,
                                       data_synchronization::data_synchronizer& data_synchronizer,
                                       utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, ANCHOR_SYNC_MASTER) {}

void anchor_sync_master::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    // When node_to_judge yields nothing, the record is left as it is.
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    const int node_id = node.get_node_id();
    // The node a node synchronises to, as a hexadecimal address; 0 when it reports none.
    const auto sf_addr = node.get_parameters().get_sf_addr();
    // For example, node 26 reporting "1A" synchronises to itself, since 0x1A is 26. A text that
    // std::stoi cannot read as hexadecimal makes it throw out of the handler.
    const int sf = sf_addr.empty() ? 0 : std::stoi(sf_addr, nullptr, 16);

    const auto settings = context.get_tdoa_settings().get(anchor.get_project_uid());
    bool alarm = false;
    std::string message;
    if (settings.has_master(anchor.get_uid())) {
        // For a listed master, only an address of another node alarms; an empty or zero address
        // does not.
        alarm = sf != node_id && sf != 0;
        message = anchor.get_mac() + " anchor should be a synch master but it is NOT a synch master!";
    } else {
        // For an anchor not listed, the alarm is on only when the node synchronises to itself:
        // node 26 alarms with "1A" and not with "".
        alarm = sf == node_id;
        message = anchor.get_mac() + " anchor should NOT be a synch master but it is a synch master!";
    }

    auto record = context::events::make_event_record<anchor_sync_master_record>(context.get_events(), anchor.get_uid());
    patterns::toggle(*this, anchor, record, alarm, t, message);
}

void anchor_sync_master::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<anchor_sync_master_record>(*this, anchor, t);
}

void anchor_sync_master::on_tdoa_settings_update_after(const context::tdoa_settings& settings,
                                                       const timestamp& t) {
    patterns::sweep_project(*this, settings, t);
}

} // namespace orv::events
