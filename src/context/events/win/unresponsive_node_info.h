#pragma once

#include "context/events/event_record.h"
#include "redis/wrappers/timestamp_wrapper.h"

namespace orv::context::events {

// The anchor's node stopped answering. Remembers whether and since when the
// anchor is unresponsive.
class unresponsive_node_info : public event_record {
public:
    unresponsive_node_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context);

    // "is_anchor_unresponsive": false when never written.
    bool get_is_anchor_unresponsive() const;
    void set_is_anchor_unresponsive(bool value);
    // "anchor_became_unresponsive_time": the epoch when never written.
    timestamp get_anchor_became_unresponsive_time() const;
    void set_anchor_became_unresponsive_time(const timestamp& time);

private:
    redis::bool_wrapper m_is_anchor_unresponsive;
    redis::timestamp_wrapper m_anchor_became_unresponsive_time;
};

} // namespace orv::context::events
