/*
 * Compares the TDOA schedule an anchor's node reports with the items of its project's active
 * schedule whose source is this anchor. SCHEDULE_DIFFERS is raised while the two differ. Both
 * sides become ordered sets of six-int tuples, and a set difference in each direction finds the
 * items only one side has. The set's message lists those items, and a clear is sent once both
 * differences are empty. Changes to TDOA settings or to a schedule re-judge the anchors of the
 * affected projects, and deleting an anchor removes its record.
 */
#include "events/win/schedule_differs.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/tdoa_schedule.h"
#include "context/tdoa_settings.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <tuple>

namespace orv::events {

namespace patterns = anchor_rule_patterns;
using schedule_differs_record = context::events::event_record_of<orv::events::SCHEDULE_DIFFERS>;

namespace {
// (node id, slot, section, dimension, edg type, margin), ordered in that field order.
using schedule_tuple = std::tuple<int, int, int, int, int, int>;
using schedule_tuples = std::set<schedule_tuple>;

// Returns the items of a that are not in b. std::set_difference needs both ranges sorted, which
// the iteration order of std::set provides.
schedule_tuples difference(const schedule_tuples& a, const schedule_tuples& b) {
    schedule_tuples out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// Appends one block per tuple, each ending with ";", for example " node_id: 5, slot: 2, section:
// 0, dimension: 1, edg_type: 0, margin: 3;".
void append_items(std::string& message, const schedule_tuples& items) {
    for (const auto& [node_id, slot, section, dimension, edg_type, margin] : items) {
        message += " node_id: " + std::to_string(node_id) + ", slot: " + std::to_string(slot) +
                   ", section: " + std::to_string(section) + ", dimension: " + std::to_string(dimension) +
                   ", edg_type: " + std::to_string(edg_type) + ", margin: " + std::to_string(margin) + ";";
    }
}

} // namespace

schedule_differs::schedule_differs(context::accessor& context, events_distributor& distributor,
                                   data_synchronization::data_synchronizer& data_synchronizer,
                                   utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, SCHEDULE_DIFFERS) {}

void schedule_differs::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    const auto settings = context.get_tdoa_settings().get(anchor.get_project_uid());
    const auto schedule_uid = settings.get_active_schedule();
    // Without an active schedule there is nothing to compare against, so the event keeps its
    // state.
    if (schedule_uid.empty()) {
        return;
    }
    const auto schedule = context.get_tdoa_schedules().try_get(schedule_uid);
    // A schedule uid that no longer resolves is handled the same way.
    if (!schedule) {
        return;
    }

    schedule_tuples on_server;
    schedule->for_each_items([&](const context::tdoa_schedule::item& item) {
        // Only items whose source is this anchor are compared. Returning true keeps the iteration
        // going.
        if (item.src_uid != anchor.get_uid()) {
            return true;
        }
        const auto destination = context.get_anchors().try_get(item.dst_uid);
        // Items that point at a missing anchor are left out of the server side.
        if (!destination) {
            return true;
        }
        const auto mac = destination->get_mac();
        // The server side is compared by node id, the same key the node's own items carry. A
        // destination anchor without a MAC counts as node id 0.
        const int node_id = mac.empty() ? 0 : context.get_nodes().get(mac).get_node_id();
        on_server.emplace(node_id, item.slot_num, item.section, item.dimension, item.edg_type, item.margin);
        return true;
    });

    schedule_tuples on_node;
    node.get_parameters().for_each_tdoa_schedule_items([&](const context::node_parameters::tdoa_schedule_item& item) {
        on_node.emplace(item.node_id, item.slot, item.section, item.dimension, item.edg_type, item.margin);
        return true;
    });

    // Example: the node has {A, B} and the server has {B, C}. The excess on the node is {A}, the
    // excess on the server is {C}, so the event is raised.
    const auto excess_on_node = difference(on_node, on_server);
    const auto excess_on_server = difference(on_server, on_node);
    const bool differs = !excess_on_node.empty() || !excess_on_server.empty();
    auto record = context::events::make_event_record<schedule_differs_record>(context.get_events(), anchor.get_uid());
    // An event that is already raised is not refreshed when the differing items change; only a
    // full match clears it.
    if (differs && !record.is_raised()) {
        std::string message;
        if (!excess_on_node.empty()) {
            message += "Excess items on node:";
            append_items(message, excess_on_node);
        }
        // A single space separates the two parts only when both are present.
        if (!excess_on_node.empty() && !excess_on_server.empty()) {
            message += " ";
        }
        if (!excess_on_server.empty()) {
            message += "Excess items on server:";
            append_items(message, excess_on_server);
        }
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t, {message});
    } else if (!differs && record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t);
    }
}

void schedule_differs::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<schedule_differs_record>(*this, anchor, t);
}

void schedule_differs::on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) {
    patterns::sweep_project(*this, settings, t);
}

void schedule_differs::on_tdoa_schedule_update_after(const context::tdoa_schedule& schedule, const timestamp& t) {
    // Several projects may share one schedule, so every settings entry whose active schedule is
    // this one is re-judged.
    get_context().get_tdoa_settings().for_each([&](context::tdoa_settings& settings) {
        if (settings.get_active_schedule() == schedule.get_uid()) {
            on_tdoa_settings_update_after(settings, t);
        }
        return true;
    });
}

void schedule_differs::on_tdoa_schedule_delete_before(const context::tdoa_schedule& schedule, const timestamp& t) {
    // A schedule about to be deleted re-judges the same projects as an update of it.
    on_tdoa_schedule_update_after(schedule, t);
}

} // namespace orv::events
