#pragma once

#include "events/context_rule.h"

namespace orv::events {

// Sends MODULE_INFO whenever a module's state or version differs from the
// pair last sent ("current_info" of the record).
class module_info : public context_rule {
public:
    module_info(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_module_update_after(const context::module& module, const timestamp& t) override;
    void on_module_delete_before(const context::module& module, const timestamp& t) override;
};

} // namespace orv::events
