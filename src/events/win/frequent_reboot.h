#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/watched_anchors.h"
#include "redis/wrappers/timestamp_wrapper.h"

namespace orv::events {

// The record of FREQUENT_REBOOT: the common fields and the anchor's node's
// last announcement.
class frequent_reboot_record : public context::events::event_record {
public:
    frequent_reboot_record(const std::string& anchor_uid, redis::context& redis_context, context::accessor& context);

    // "last_anounce_time": the epoch when never written.
    timestamp get_last_announce_time() const;
    void set_last_announce_time(const timestamp& time);

private:
    redis::timestamp_wrapper m_last_announce_time;
};

// An anchor's node announced itself twice within
// constants::frequent_reboot::time_between_reboots. The record keeps the last
// announcement; the tick clears the alarm after
// constants::frequent_reboot::time_without_reboots without one.
class frequent_reboot : public context_rule {
public:
    frequent_reboot(context::accessor& context, events_distributor& distributor,
                    data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    void on_periodic_update(const timestamp& t) override;

private:
    watched_anchors m_raised;
};

} // namespace orv::events
