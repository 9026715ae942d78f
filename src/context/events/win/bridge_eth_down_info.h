#pragma once

#include "context/events/event_record.h"

#include <boost/optional.hpp>

namespace orv::context::events {

// A bridge lost its wired uplink. Remembers when raising became due.
class bridge_eth_down_info : public event_record {
public:
    bridge_eth_down_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context);

    // "pending_set_time": a serialized timestamp, or the empty text for none.
    boost::optional<timestamp> get_pending_set_time() const;
    void set_pending_set_time(const boost::optional<timestamp>& time);
    void clear_pending_set_time();

private:
    redis::string_wrapper m_pending_set_time;
};

} // namespace orv::context::events
