#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"

#include <string>

namespace orv::events {

// The record of MODULE_INFO: the common fields and the last reported state and
// version of the module.
class module_info_record : public context::events::event_record {
public:
    struct module_info {
        std::string state;
        std::string version;

        friend bool operator==(const module_info& a, const module_info& b) {
            return a.state == b.state && a.version == b.version;
        }
        friend bool operator!=(const module_info& a, const module_info& b) { return !(a == b); }
    };

    module_info_record(const std::string& module_uid, redis::context& redis_context, context::accessor& context);

    // "current_info": compact JSON {"state", "version"}; an empty field reads as both empty.
    module_info get_current_info() const;
    void set_current_info(const module_info& info);

private:
    redis::string_wrapper m_current_info;
};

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
