#pragma once

#include "context/events/base_event_info.h"

#include <string>

namespace orv::context::events {

// Event records of an anchor, under the anchor's own keys.
class anchor_event_info : public base_event_info {
public:
    struct keys {
        // "anchors:<owner uid>:<kind>"
        static std::string prefix(const std::string& owner, event_type type);
        // prefix + ":data"
        static redis::key data(const std::string& owner, event_type type);
    };

    anchor_event_info(const std::string& owner_uid, event_type type, redis::context& redis_context,
                      accessor& context);
};

} // namespace orv::context::events
