/*
 * Raises and ends module failure events for one of two rules that share this code, picked by event
 * type. On each module update, a module the rule does not own has any raised event cleared and its
 * record removed. An owned module in the failed state raises the event once; a raised event ends
 * only after the module has been out of that state for the configured time. A bulk info update
 * replays the per-module update over every module.
 */
#include "events/module/module_failed.h"

#include "constants/constants.h"
#include "context/accessor.h"
#include "context/module.h"
#include "context/objects_repository.h"
#include "events/events_distributor.h"

namespace orv::events {

const std::string& module_failed::failed_state() {
    static const std::string state = "failed";
    return state;
}

module_failed::module_failed(context::accessor& context, events_distributor& distributor,
                             data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                             event_type type, const std::vector<std::string>& emergency_modules)
    : context_rule(context, distributor, synchronizer, logger, type),
      m_emergency_modules(emergency_modules.begin(), emergency_modules.end()) {}

bool module_failed::should_report_module(const std::string& name) const {
    // Example: an emergency module under MODULE_FAILED_CRITICAL gives true == false, so it is not
    // reported.
    const bool emergency = m_emergency_modules.count(name) != 0;
    return emergency == (get_event_type() == MODULE_FAILED_EMER);
}

void module_failed::on_module_update_after(const context::module& module, const timestamp& t) {
    if (!should_report_module(module.get_name())) {
        // Clears any event this rule raised for the module before it stopped owning it.
        on_module_delete_before(module, t);
        return;
    }
    auto record = make_record(module.get_uid());
    const bool raised = record.is_raised();
    if (module.get_state() == failed_state()) {
        // Only when not raised, so repeated updates while failed do not send it again.
        if (!raised) {
            get_events_distributor().distribute(event_verb::set, module, record, get_event_severity(), t);
        }
    } else if (raised &&
               t - module.get_state_change_time() >= constants::module_failed::time_after_state_change) {
        get_events_distributor().distribute(event_verb::clear, module, record, get_event_severity(), t);
    }
}

void module_failed::on_module_delete_before(const context::module& module, const timestamp& t) {
    auto record = make_record(module.get_uid());
    if (record.is_raised()) {
        get_events_distributor().distribute(event_verb::clear, module, record, get_event_severity(), t);
    }
    // Removed whether or not an event was raised.
    record.remove();
}

void module_failed::on_modules_info_updated(const timestamp& t) {
    get_context().get_modules().for_each([this, &t](context::module& module) {
        on_module_update_after(module, t);
        return true;
    });
}

} // namespace orv::events
