#include "events/win/node_report.h"

#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/win/node_report_info.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

namespace orv::events {

using context::events::make_event_info;
using context::events::node_report_info;

node_report::node_report(context::accessor& context, events_distributor& distributor,
                         data_synchronization::data_synchronizer& synchronizer, utils::logger& logger)
    : context_rule(context, distributor, synchronizer, logger, NODE_REPORT) {}

void node_report::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = anchor_rule_patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    const auto hw = node.get_hw();
    const auto sw = node.get_sw();
    if (hw.empty() || sw.empty()) {
        return;
    }
    auto record =
        make_event_info<node_report_info>(get_context().get_events(), anchor.get_uid());
    if (hw != record.get_last_hw() || sw != record.get_last_sw()) {
        get_events_distributor().distribute(event_verb::send, anchor, record, get_event_severity(), t);
        record.set_last_hw(hw);
        record.set_last_sw(sw);
    }
}

void node_report::on_anchor_delete_before(const context::anchor& anchor, const timestamp&) {
    auto record =
        make_event_info<node_report_info>(get_context().get_events(), anchor.get_uid());
    // A sent report stays marked raised; it is forgotten without telling anyone.
    if (record.is_raised()) {
        record.clear();
    }
    record.remove();
}

} // namespace orv::events
