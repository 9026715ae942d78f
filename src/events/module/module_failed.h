#pragma once

#include "events/context_rule.h"

#include <set>
#include <string>
#include <vector>

namespace orv::events {

// The failure of a service module, one rule per kind: MODULE_FAILED_EMER
// (severity EMERGENCY) owns the emergency modules (the configured list),
// MODULE_FAILED_CRITICAL (severity CRITICAL) every other module, so that each
// module belongs to exactly one of the two (should_report_module). The owner
// raises its event while the module is in the "failed" state and ends it once
// the module has been in another state for
// constants::module_failed::time_after_state_change.
class module_failed : public context_rule {
public:
    static const std::string& failed_state();

    // type is MODULE_FAILED_EMER or MODULE_FAILED_CRITICAL.
    module_failed(context::accessor& context, events_distributor& distributor,
                  data_synchronization::data_synchronizer& synchronizer, utils::logger& logger, event_type type,
                  const std::vector<std::string>& emergency_modules);

    void on_module_update_after(const context::module& module, const timestamp& t) override;
    void on_module_delete_before(const context::module& module, const timestamp& t) override;
    void on_modules_info_updated(const timestamp& t) override;

    bool should_report_module(const std::string& name) const;

private:
    std::set<std::string> m_emergency_modules;
};

} // namespace orv::events
