#pragma once

#include "context/events/event_info.h"
#include "events/context_rule.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orv::events {

// What the two module failure rules share. Each module belongs to exactly one
// of them (should_report_module); the owner raises its event while the module
// is in the "failed" state and ends it once the module has been in another
// state for constants::module_failed::time_after_state_change.
class module_failed : public context_rule {
public:
    static const std::string& failed_state();

    module_failed(context::accessor& context, events_distributor& distributor,
                  data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                  event_type type, event_severity severity, const std::vector<std::string>& emergency_modules);

    void on_module_update_after(const context::module& module, const timestamp& t) override;
    void on_module_delete_before(const context::module& module, const timestamp& t) override;
    void on_modules_info_updated(const timestamp& t) override;

    virtual bool should_report_module(const std::string& name) const = 0;

protected:
    // The failure record of this rule's kind for the module.
    virtual std::unique_ptr<context::events::event_info> make_record(const std::string& module_uid) = 0;

    std::set<std::string> m_emergency_modules;
};

} // namespace orv::events
