/*
 * Keeps a device's last reported battery percentage in the "pr" field of its BATTERY_LEVEL record.
 */
#include "context/events/win/battery_level_info.h"

namespace orv::context::events {

// extra_field accepts "pr" because BATTERY_LEVEL lists it, and the record's keys fall under the
// anchors family whatever device owner_uid names.
battery_level_info::battery_level_info(const std::string& owner_uid, redis::context& redis_context,
                                       accessor& context)
    : event_record(owner_uid, orv::events::BATTERY_LEVEL, redis_context, context),
      m_pr(extra_field("pr")) {}

boost::optional<int> battery_level_info::get_pr() const { return m_pr.get(); }
void battery_level_info::set_pr(const boost::optional<int>& pr) { m_pr.set(pr); }

} // namespace orv::context::events
