#pragma once

#include "context/events/event_record.h"

#include <string>

namespace orv::context::events {

// Reports a module's state and version changes; remembers the last reported pair.
class module_info_info : public event_record {
public:
    struct module_info {
        std::string state;
        std::string version;

        friend bool operator==(const module_info& a, const module_info& b) {
            return a.state == b.state && a.version == b.version;
        }
        friend bool operator!=(const module_info& a, const module_info& b) { return !(a == b); }
    };

    module_info_info(const std::string& module_uid, redis::context& redis_context, accessor& context);

    // "current_info": compact JSON {"state", "version"}; an empty field reads as both empty.
    module_info get_current_info() const;
    void set_current_info(const module_info& info);

private:
    redis::string_wrapper m_current_info;
};

} // namespace orv::context::events
