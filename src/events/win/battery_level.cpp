/*
 * Sends BATTERY_LEVEL for anchors, trackables and free nodes. Each is judged by one shared step
 * that compares the node's battery percentage with the one last reported, which is stored in the
 * subject's record. Anchors are judged on their updates, trackables through the node found by
 * their MAC, and nodes bound to neither on their own battery parameter. Deleting any subject
 * clears and removes its record, so a subject added again has no reference and reports at its
 * first known percentage.
 */
#include "events/win/battery_level.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "context/trackable.h"

#include <cstdlib>

namespace orv::events {

using context::events::make_event_record;

battery_level_record::battery_level_record(const std::string& owner_uid, redis::context& redis_context,
                                           context::accessor& context)
    : event_record(owner_uid, BATTERY_LEVEL, redis_context, context), m_pr(extra_field("pr")) {}

boost::optional<int> battery_level_record::get_pr() const { return m_pr.get(); }
void battery_level_record::set_pr(const boost::optional<int>& pr) { m_pr.set(pr); }

namespace {
battery_level_record battery_level_record_of(context::accessor& context, const std::string& uid) {
    return make_event_record<battery_level_record>(context.get_events(), uid);
}
} // namespace

battery_level::battery_level(context::accessor& context, events_distributor& distributor,
                             data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, BATTERY_LEVEL) {}

boost::optional<events_distributor::battery_reading> battery_level::take_due_report(
    const context::node& node, battery_level_record& record) {
    const auto& parameters = node.get_parameters();
    const auto current = parameters.get_bat_pr();
    // A node with no known percentage reports nothing and leaves the reference untouched.
    if (!current) {
        return boost::none;
    }
    const auto reported = record.get_pr();
    // With no reference yet, a report is always due; otherwise only a change larger than delta_pr
    // counts. With a delta_pr of 5 and 80 reported, 76 gives |80 - 76| = 4 and waits, while 74
    // gives 6 and reports.
    if (reported && std::abs(*reported - *current) <= constants::battery_level::delta_pr) {
        return boost::none;
    }
    // The data is read before the reference moves, so that a report that cannot
    // be formed is not taken as sent.
    const events_distributor::battery_reading data{parameters.get_bat_mv().value(), *current};
    record.set_pr(*current);
    return data;
}

void battery_level::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    // An anchor without a MAC is skipped before its node is read.
    if (anchor.get_mac().empty()) {
        return;
    }
    const auto& node = anchor.get_node();
    auto record = battery_level_record_of(get_context(), anchor.get_uid());
    if (const auto data = take_due_report(node, record)) {
        // The event carries an empty message together with the reading.
        get_events_distributor().distribute(event_verb::send, anchor, record, get_event_severity(), t, {"", data});
    }
}

void battery_level::on_trackable_update_after(const context::trackable& trackable, const timestamp& t) {
    const auto mac = trackable.get_mac();
    // A trackable with no MAC, or an empty one, is skipped; otherwise its node is looked up by MAC
    // in the nodes repository.
    if (!mac || mac->empty()) {
        return;
    }
    const auto node = get_context().get_nodes().get(*mac);
    auto record = battery_level_record_of(get_context(), trackable.get_uid());
    if (const auto data = take_due_report(node, record)) {
        get_events_distributor().distribute(event_verb::send, trackable, record, get_event_severity(), t, {"", data});
    }
}

void battery_level::on_bat_parameter_received(const context::node& node, const timestamp& t) {
    // Anchors and trackables report through their own updates.
    if (!node.get_anchor_uid().empty() || !node.get_trackable_uid().empty()) {
        return;
    }
    // A free node's reference is kept under its own uid, apart from the records of anchors and
    // trackables.
    auto record = battery_level_record_of(get_context(), node.get_uid());
    if (const auto data = take_due_report(node, record)) {
        get_events_distributor().distribute(event_verb::send, node, record, get_event_severity(), t, {"", data});
    }
}

void battery_level::on_anchor_delete_before(const context::anchor& anchor, const timestamp&) {
    forget(anchor.get_uid());
}

void battery_level::on_trackable_delete_before(const context::trackable& trackable, const timestamp&) {
    forget(trackable.get_uid());
}

void battery_level::on_node_delete_before(const context::node& node, const timestamp&) {
    forget(node.get_uid());
}

// The three delete handlers share this step: a raised record is cleared in place and then removed,
// and no event is distributed.
void battery_level::forget(const std::string& uid) {
    auto record = battery_level_record_of(get_context(), uid);
    if (record.is_raised()) {
        record.clear();
    }
    record.remove();
}

} // namespace orv::events
