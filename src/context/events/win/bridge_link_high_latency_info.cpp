/*
 * Binds a BRIDGE_LINK_HIGH_LATENCY event record to two extra fields, "send_time" and
 * "number_of_sends". Each is read and written straight through its typed wrapper, with no logic of
 * its own.
 */
#include "context/events/win/bridge_link_high_latency_info.h"

namespace orv::context::events {

bridge_link_high_latency_info::bridge_link_high_latency_info(const std::string& anchor_uid,
                                                             redis::context& redis_context,
                                                             accessor& context)
    : event_record(anchor_uid, orv::events::BRIDGE_LINK_HIGH_LATENCY, redis_context, context),
      m_send_time(extra_field("send_time")), m_number_of_sends(extra_field("number_of_sends")) {}

event_info::timestamp bridge_link_high_latency_info::get_send_time() const { return m_send_time.get(); }
void bridge_link_high_latency_info::set_send_time(const timestamp& time) { m_send_time.set(time); }
// Nothing here increments the count. A caller counting unanswered sends must read, add one and
// write back in two separate calls.
int bridge_link_high_latency_info::get_number_of_sends() const { return m_number_of_sends.get(); }
void bridge_link_high_latency_info::set_number_of_sends(int number) { m_number_of_sends.set(number); }

} // namespace orv::context::events
