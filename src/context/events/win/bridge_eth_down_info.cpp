/*
 * Binds a BRIDGE_ETH_DOWN event record to one extra field, "pending_set_time", and maps its text
 * to an optional timestamp, with empty text meaning none.
 */
#include "context/events/win/bridge_eth_down_info.h"

namespace orv::context::events {

bridge_eth_down_info::bridge_eth_down_info(const std::string& anchor_uid, redis::context& redis_context,
                                           accessor& context)
    : event_record(anchor_uid, orv::events::BRIDGE_ETH_DOWN, redis_context, context),
      m_pending_set_time(extra_field("pending_set_time")) {}

boost::optional<event_info::timestamp> bridge_eth_down_info::get_pending_set_time() const {
    const auto text = m_pending_set_time.get();
    // Empty text means the field was never written or was cleared. It reads as none and is not
    // passed to deserialize.
    if (text.empty()) {
        return boost::none;
    }
    return timestamp::deserialize(text);
}

void bridge_eth_down_info::set_pending_set_time(const boost::optional<timestamp>& time) {
    // An empty optional writes the empty text, so set_pending_set_time(none) and
    // clear_pending_set_time leave the same stored value.
    m_pending_set_time.set(time ? time->serialize() : std::string());
}

void bridge_eth_down_info::clear_pending_set_time() { m_pending_set_time.set(""); }

} // namespace orv::context::events
