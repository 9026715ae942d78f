#pragma once

#include "events/module/module_failed.h"

namespace orv::events {

// MODULE_FAILED_CRITICAL, severity CRITICAL: owns the failure events of every
// module that is not an emergency module.
class module_failed_critical : public module_failed {
public:
    module_failed_critical(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                     const std::vector<std::string>& emergency_modules);

    bool should_report_module(const std::string& name) const override;

protected:
    std::unique_ptr<context::events::event_info> make_record(const std::string& module_uid) override;
};

} // namespace orv::events
