#pragma once

#include "context/events/event_record.h"
#include "redis/wrappers/timestamp_wrapper.h"

namespace orv::context::events {

// The anchor's node reboots in quick succession. Remembers the last announcement.
class frequent_reboot_info : public event_record {
public:
    frequent_reboot_info(const std::string& anchor_uid, redis::context& redis_context, accessor& context);

    // "last_anounce_time": the epoch when never written.
    timestamp get_last_announce_time() const;
    void set_last_announce_time(const timestamp& time);

private:
    redis::timestamp_wrapper m_last_announce_time;
};

} // namespace orv::context::events
