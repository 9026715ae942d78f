#pragma once

#include "context/events/event_record.h"
#include "redis/wrappers/int_wrapper.h"
#include "redis/wrappers/timestamp_wrapper.h"

namespace orv::context::events {

// A bridge's network reply came back late or not at all. Remembers when the
// last request was sent and how many went unanswered.
class bridge_link_high_latency_info : public event_record {
public:
    bridge_link_high_latency_info(const std::string& anchor_uid, redis::context& redis_context,
                                  accessor& context);

    timestamp get_send_time() const;
    void set_send_time(const timestamp& time);
    // An absent or unreadable "number_of_sends" reads as 0.
    int get_number_of_sends() const;
    void set_number_of_sends(int number);

private:
    redis::timestamp_wrapper m_send_time;
    redis::int_wrapper m_number_of_sends;
};

} // namespace orv::context::events
