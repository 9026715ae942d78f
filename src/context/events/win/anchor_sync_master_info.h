#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// The anchor's sync-master role differs from the TDOA settings.
class anchor_sync_master_info : public anchor_event_info {
public:
    anchor_sync_master_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::ANCHOR_SYNC_MASTER, redis_context, context) {}
};

} // namespace orv::context::events
