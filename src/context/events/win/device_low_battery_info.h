#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// The anchor's node reports a low battery.
class device_low_battery_info : public anchor_event_info {
public:
    device_low_battery_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::DEVICE_LOW_BATTERY, redis_context, context) {}
};

} // namespace orv::context::events
