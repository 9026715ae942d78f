/*
 * Raises TDOA_BIAS_EXCEEDS_THRESHOLD while any of a node's TDOA biases lies outside a fixed
 * window, and clears it once all of them are inside. Each update sorts the biases into an in-range
 * and an out-of-range text list. The set carries the out-of-range list as its message and the
 * clear carries the in-range list. Only a change against the record's raised flag distributes
 * anything, and deleting an anchor removes the record.
 */
#include "events/win/tdoa_bias_exceeds_threshold.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/events/event_record.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

#include <string>

namespace orv::events {

namespace patterns = anchor_rule_patterns;
using tdoa_bias_exceeds_threshold_record = context::events::event_record_of<orv::events::TDOA_BIAS_EXCEEDS_THRESHOLD>;

namespace {
// Builds entries such as "addr: X, bias: 12" separated by "; ". The first entry gets no separator.
void append_bias(std::string& list, const std::string& addr, int bias) {
    if (!list.empty()) {
        list += "; ";
    }
    list += "addr: " + addr + ", bias: " + std::to_string(bias);
}
} // namespace

tdoa_bias_exceeds_threshold::tdoa_bias_exceeds_threshold(context::accessor& context,
                                                         events_distributor& distributor,
                                                         data_synchronization::data_synchronizer& data_synchronizer,
                                                         utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, TDOA_BIAS_EXCEEDS_THRESHOLD) {}

void tdoa_bias_exceeds_threshold::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    std::string in_range;
    std::string out_of_range;
    node.get_parameters().for_each_bias([&](const std::string& addr, int bias) {
        // Example with a window of -100 to 100: biases of -100 and 100 are in range, and 101 is
        // out.
        const bool in = bias >= constants::tdoa_bias_exceeds_threshold::min_bias_mm &&
                        bias <= constants::tdoa_bias_exceeds_threshold::max_bias_mm;
        append_bias(in ? in_range : out_of_range, addr, bias);
        return true;
    });

    auto record = context::events::make_event_record<tdoa_bias_exceeds_threshold_record>(context.get_events(), anchor.get_uid());
    // A node that reports no biases leaves both lists empty and counts as all in range.
    const bool any_out_of_range = !out_of_range.empty();
    if (any_out_of_range && !record.is_raised()) {
        // Only the out-of-range biases go into the set's message.
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t, {out_of_range});
    } else if (!any_out_of_range && record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, anchor, record, get_event_severity(), t, {in_range});
    }
}

void tdoa_bias_exceeds_threshold::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<tdoa_bias_exceeds_threshold_record>(*this, anchor, t);
}

} // namespace orv::events
