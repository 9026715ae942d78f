/*
 * Binds a FREQUENT_REBOOT event record to one extra timestamp field holding the last announcement
 * time.
 */
#include "context/events/win/frequent_reboot_info.h"

namespace orv::context::events {

// The stored field name is the text "last_anounce_time". Changing that text in the constructor
// would read and write a different field.
frequent_reboot_info::frequent_reboot_info(const std::string& anchor_uid, redis::context& redis_context,
                                           accessor& context)
    : event_record(anchor_uid, orv::events::FREQUENT_REBOOT, redis_context, context),
      m_last_announce_time(extra_field("last_anounce_time")) {}

event_info::timestamp frequent_reboot_info::get_last_announce_time() const { return m_last_announce_time.get(); }
void frequent_reboot_info::set_last_announce_time(const timestamp& time) { m_last_announce_time.set(time); }

} // namespace orv::context::events
