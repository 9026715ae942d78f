#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// The anchor's node has announced itself again.
class anchor_reboot_info : public anchor_event_info {
public:
    anchor_reboot_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::ANCHOR_REBOOT, redis_context, context) {}
};

} // namespace orv::context::events
