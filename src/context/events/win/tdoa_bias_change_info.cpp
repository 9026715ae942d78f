/*
 * Keeps a TDOA_BIAS_CHANGE event record's per-address reference biases in a separate extra hash.
 * Each bias is stored as decimal text and converted back on read.
 */
#include "context/events/win/tdoa_bias_change_info.h"

namespace orv::context::events {

// Static, so the hash key can be built without constructing a record. It takes the anchor uid, the
// event type and the name "biases".
redis::key tdoa_bias_change_info::keys::biases(const std::string& anchor_uid) {
    return event_record::keys::extra_hash(anchor_uid, orv::events::TDOA_BIAS_CHANGE, "biases");
}

tdoa_bias_change_info::tdoa_bias_change_info(const std::string& anchor_uid, redis::context& redis_context,
                                             accessor& context)
    : event_record(anchor_uid, orv::events::TDOA_BIAS_CHANGE, redis_context, context),
      m_biases(extra_hash("biases")) {}

bool tdoa_bias_change_info::has_bias(const std::string& addr) const { return m_biases->exists(addr); }

// For example, set_bias(addr, -12) stores "-12" and this returns -12. Non-numeric text makes
// std::stoi throw std::invalid_argument, and a value beyond int makes it throw std::out_of_range.
int tdoa_bias_change_info::get_bias(const std::string& addr) const { return std::stoi(m_biases->get(addr)); }

void tdoa_bias_change_info::set_bias(const std::string& addr, int bias) {
    m_biases->set(addr, std::to_string(bias));
}

} // namespace orv::context::events
