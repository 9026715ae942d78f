#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// The anchor's node has lost its synchronisation.
class node_sync_lost_info : public anchor_event_info {
public:
    node_sync_lost_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::NODE_SYNC_LOST, redis_context, context) {}
};

} // namespace orv::context::events
