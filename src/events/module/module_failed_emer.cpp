/*
 * Specializes the module-failure rule for the EMERGENCY kind. A module is reported only when its
 * name is in the emergency list handed to the base class. Each module's failure state is kept in a
 * MODULE_FAILED_EMER record keyed by the module's uid.
 */
#include "events/module/module_failed_emer.h"

#include "context/accessor.h"
#include "context/events/event_record.h"

namespace orv::events {

using context::events::event_info;
using context::events::event_record_of;

module_failed_emer::module_failed_emer(context::accessor& context, events_distributor& distributor,
                                       data_synchronization::data_synchronizer& synchronizer,
                                       utils::logger& logger, const std::vector<std::string>& emergency_modules)
    : module_failed(context, distributor, synchronizer, logger, MODULE_FAILED_EMER, event_severity::EMERGENCY,
                    emergency_modules) {}

bool module_failed_emer::should_report_module(const std::string& name) const {
    // The name must match exactly; any nonzero count means the module is reported.
    return m_emergency_modules.count(name) != 0;
}

std::unique_ptr<event_info> module_failed_emer::make_record(const std::string& module_uid) {
    const auto& events = get_context().get_events();
    return std::make_unique<event_record_of<orv::events::MODULE_FAILED_EMER>>(module_uid, events.get_redis_context(), events.get_context());
}

} // namespace orv::events
