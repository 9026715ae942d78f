#pragma once

#include "context/events/base_event_info.h"

namespace orv::context::events {

// The agent's own events: one record per kind at "server:<kind>:data".
class agent_has_started_info : public base_event_info {
public:
    agent_has_started_info(redis::context& redis_context, accessor& context);
};

class agent_has_stopped_info : public base_event_info {
public:
    agent_has_stopped_info(redis::context& redis_context, accessor& context);
};

} // namespace orv::context::events
