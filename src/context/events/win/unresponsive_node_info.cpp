/*
 * Binds an UNRESPONSIVE_NODE event record to two extra fields: a flag for whether the anchor is
 * unresponsive, and the time it became so. They are separate writes, so a caller that marks the
 * anchor unresponsive sets each one itself.
 */
#include "context/events/win/unresponsive_node_info.h"

namespace orv::context::events {

unresponsive_node_info::unresponsive_node_info(const std::string& anchor_uid,
                                               redis::context& redis_context, accessor& context)
    : event_record(anchor_uid, orv::events::UNRESPONSIVE_NODE, redis_context, context),
      m_is_anchor_unresponsive(extra_field("is_anchor_unresponsive")),
      m_anchor_became_unresponsive_time(extra_field("anchor_became_unresponsive_time")) {}

bool unresponsive_node_info::get_is_anchor_unresponsive() const { return m_is_anchor_unresponsive.get(); }
// The flag and the time are independent. Setting the flag back to false leaves the stored time
// unchanged.
void unresponsive_node_info::set_is_anchor_unresponsive(bool value) { m_is_anchor_unresponsive.set(value); }

event_info::timestamp unresponsive_node_info::get_anchor_became_unresponsive_time() const {
    return m_anchor_became_unresponsive_time.get();
}

void unresponsive_node_info::set_anchor_became_unresponsive_time(const timestamp& time) {
    m_anchor_became_unresponsive_time.set(time);
}

} // namespace orv::context::events
