/*
 * Sends a NODE_REPORT for an anchor whenever its node's hardware or software version changes. The
 * last sent pair is kept in two extra fields of the anchor's record. Each update compares the
 * node's current pair against it, sends, then stores the new pair, so identical later reports send
 * nothing. Deleting an anchor forgets the record without distributing anything.
 */
#include "events/win/node_report.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

namespace orv::events {

using context::events::make_event_record;

node_report_record::node_report_record(const std::string& anchor_uid, redis::context& redis_context,
                                       context::accessor& context)
    : event_record(anchor_uid, NODE_REPORT, redis_context, context),
      m_last_hw(extra_field("last_hw")), m_last_sw(extra_field("last_sw")) {}

std::string node_report_record::get_last_hw() const { return m_last_hw.get(); }
void node_report_record::set_last_hw(const std::string& hw) { m_last_hw.set(hw); }
std::string node_report_record::get_last_sw() const { return m_last_sw.get(); }
void node_report_record::set_last_sw(const std::string& sw) { m_last_sw.set(sw); }

node_report::node_report(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, NODE_REPORT) {}

void node_report::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    // No node to judge means there is nothing to compare.
    const auto judged = anchor_rule_patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    const auto hw = node.get_hw();
    const auto sw = node.get_sw();
    // A node that has not reported both versions yet is skipped, so a half-known pair is never
    // sent or stored.
    if (hw.empty() || sw.empty()) {
        return;
    }
    auto record =
        make_event_record<node_report_record>(get_context().get_events(), anchor.get_uid());
    // A change in either version alone is enough to send.
    if (hw != record.get_last_hw() || sw != record.get_last_sw()) {
        // The send happens before the new versions are stored in the record.
        get_events_distributor().distribute(event_verb::send, anchor, record, get_event_severity(), t);
        record.set_last_hw(hw);
        record.set_last_sw(sw);
    }
}

void node_report::on_anchor_delete_before(const context::anchor& anchor, const timestamp&) {
    auto record =
        make_event_record<node_report_record>(get_context().get_events(), anchor.get_uid());
    // A sent report stays marked raised; it is forgotten without telling anyone.
    if (record.is_raised()) {
        record.clear();
    }
    // Removing the record also drops the last sent versions kept in it.
    record.remove();
}

} // namespace orv::events
