/*
 * Raises TDOA_BIAS_CHANGE when a node's TDOA bias toward some neighbour address jumps away from a
 * stored reference. The references live in a per-anchor hash in the record, keyed by address and
 * stored as decimal text. Each update walks the node's biases, records new addresses silently, and
 * on a large jump appends to a message and moves the reference. A set marks the anchor in m_raised
 * so the periodic tick clears the event a fixed time after it was raised. Deleting the anchor
 * drops the record and the mark.
 */
#include "events/win/tdoa_bias_change.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/anchor.h"
#include "context/node.h"
#include "context/objects_repository.h"
#include "events/anchor_rule_patterns.h"
#include "events/events_distributor.h"

#include <cstdlib>
#include <string>

namespace orv::events {

namespace patterns = anchor_rule_patterns;

redis::key tdoa_bias_change_record::keys::biases(const std::string& anchor_uid) {
    // Builds the bias hash key from the anchor uid alone, using the same "biases" name that the
    // constructor passes to extra_hash.
    return event_record::keys::extra_hash(anchor_uid, TDOA_BIAS_CHANGE, "biases");
}

tdoa_bias_change_record::tdoa_bias_change_record(const std::string& anchor_uid, redis::context& redis_context,
                                                 context::accessor& context)
    : event_record(anchor_uid, TDOA_BIAS_CHANGE, redis_context, context), m_biases(extra_hash("biases")) {}

bool tdoa_bias_change_record::has_bias(const std::string& addr) const { return m_biases->exists(addr); }

int tdoa_bias_change_record::get_bias(const std::string& addr) const { return std::stoi(m_biases->get(addr)); }

void tdoa_bias_change_record::set_bias(const std::string& addr, int bias) {
    m_biases->set(addr, std::to_string(bias));
}

tdoa_bias_change::tdoa_bias_change(context::accessor& context, events_distributor& distributor,
                                   data_synchronization::data_synchronizer& data_synchronizer,
                                   utils::logger& logger)
    : context_rule(context, distributor, data_synchronizer, logger, TDOA_BIAS_CHANGE) {}

void tdoa_bias_change::on_anchor_update_after(const context::anchor& anchor, const timestamp& t) {
    const auto judged = patterns::node_to_judge(*this, anchor, t);
    if (!judged) {
        return;
    }
    const auto& node = *judged;
    auto& context = get_context();

    auto record = context::events::make_event_record<tdoa_bias_change_record>(context.get_events(), anchor.get_uid());
    bool raise = false;
    std::string message;
    node.get_parameters().for_each_bias([&](const std::string& addr, int bias) {
        // The first bias seen for an address becomes its reference and never raises.
        if (!record.has_bias(addr)) {
            record.set_bias(addr, bias);
            return true;
        }
        const int previous = record.get_bias(addr);
        // Small drifts never move the reference.
        if (std::llabs(static_cast<long long>(previous) - bias) <= constants::tdoa_bias_change::delta_bias_mm) {
            return true;
        }
        // Several jumps in one update are joined with "; " into a single message.
        if (!message.empty()) {
            message += "; ";
        }
        message += "addr: " + addr + ", previous bias: " + std::to_string(previous) +
                   ", current bias: " + std::to_string(bias);
        raise = true;
        // References move on every large jump, even while the event is already raised, so the next
        // comparison starts from this bias.
        record.set_bias(addr, bias);
        return true;
    });

    // A raised event is not refreshed by further jumps; the tick ends it.
    if (raise && !record.is_raised()) {
        get_events_distributor().distribute(event_verb::set, anchor, record, get_event_severity(), t, {message});
        m_raised.set(anchor.get_uid(), true);
    }
}

void tdoa_bias_change::on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) {
    patterns::remove_anchor_event<tdoa_bias_change_record>(*this, anchor, t);
    m_raised.set(anchor.get_uid(), false);
}

void tdoa_bias_change::on_periodic_update(const timestamp& t) {
    patterns::clear_expired<tdoa_bias_change_record>(*this, m_raised, t, [](const tdoa_bias_change_record& record) {
        // Expiry is counted from the raise time, not from the last jump.
        return record.get_raise_time() + constants::tdoa_bias_change::time_of_alarming;
    });
}

} // namespace orv::events
