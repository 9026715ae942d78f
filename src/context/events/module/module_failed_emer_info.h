#pragma once

#include "context/events/module/module_event_info.h"

namespace orv::context::events {

// A module of the emergency list has failed.
class module_failed_emer_info : public module_event_info {
public:
    module_failed_emer_info(const std::string& module_uid, redis::context& redis_context, accessor& context)
        : module_event_info(module_uid, orv::events::MODULE_FAILED_EMER, redis_context, context) {}
};

} // namespace orv::context::events
