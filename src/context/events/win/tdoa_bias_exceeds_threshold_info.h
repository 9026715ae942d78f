#pragma once

#include "context/events/win/anchor_event_info.h"

namespace orv::context::events {

// A TDOA bias of the anchor's node is out of range.
class tdoa_bias_exceeds_threshold_info : public anchor_event_info {
public:
    tdoa_bias_exceeds_threshold_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context)
        : anchor_event_info(anchor_uid, orv::events::TDOA_BIAS_EXCEEDS_THRESHOLD, redis_context, context) {}
};

} // namespace orv::context::events
