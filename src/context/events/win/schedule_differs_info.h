#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// The node's TDOA schedule differs from the configured one.
class schedule_differs_info : public anchor_event_info {
public:
    schedule_differs_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::SCHEDULE_DIFFERS, redis_context, context) {}
};

} // namespace orv::context::events
