#pragma once

#include "context/events/base_event_info.h"

#include <string>

namespace orv::context::events {

// Event records of a service module, under the module's own keys.
class module_event_info : public base_event_info {
public:
    struct keys {
        // "modules:<module uid>:<kind>"
        static std::string prefix(const std::string& owner, event_type type);
        // prefix + ":data"
        static redis::key data(const std::string& owner, event_type type);
    };

    module_event_info(const std::string& module_uid, event_type type, redis::context& redis_context,
                      accessor& context);
};

} // namespace orv::context::events
