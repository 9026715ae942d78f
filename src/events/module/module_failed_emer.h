#pragma once

#include "events/module/module_failed.h"

namespace orv::events {

// MODULE_FAILED_EMER, severity EMERGENCY: owns the failure events of the
// emergency modules (the configured list).
class module_failed_emer : public module_failed {
public:
    module_failed_emer(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                     const std::vector<std::string>& emergency_modules);

    bool should_report_module(const std::string& name) const override;

protected:
    std::unique_ptr<context::events::event_info> make_record(const std::string& module_uid) override;
};

} // namespace orv::events
