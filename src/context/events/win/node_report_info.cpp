/*
 * Binds a NODE_REPORT event record to two extra text fields, "last_hw" and "last_sw", which hold
 * the last reported version strings. The getters and setters pass the text through unchanged.
 */
#include "context/events/win/node_report_info.h"

namespace orv::context::events {

node_report_info::node_report_info(const std::string& anchor_uid, redis::context& redis_context,
                                   accessor& context)
    : event_record(anchor_uid, orv::events::NODE_REPORT, redis_context, context),
      m_last_hw(extra_field("last_hw")), m_last_sw(extra_field("last_sw")) {}

// Each version has its own field, so setting the hardware version leaves the stored software
// version as it was, and the reverse.
std::string node_report_info::get_last_hw() const { return m_last_hw.get(); }
void node_report_info::set_last_hw(const std::string& hw) { m_last_hw.set(hw); }
std::string node_report_info::get_last_sw() const { return m_last_sw.get(); }
void node_report_info::set_last_sw(const std::string& sw) { m_last_sw.set(sw); }

} // namespace orv::context::events
