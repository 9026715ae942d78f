#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/watched_anchors.h"

#include <boost/optional.hpp>

namespace orv::events {

// The record of BRIDGE_ETH_DOWN: the common fields and when raising became due.
class bridge_eth_down_record : public context::events::event_record {
public:
    bridge_eth_down_record(const std::string& anchor_uid, redis::context& redis_context, context::accessor& context);

    // "pending_set_time": a serialized timestamp, or the empty text for none.
    boost::optional<timestamp> get_pending_set_time() const;
    void set_pending_set_time(const boost::optional<timestamp>& time);
    void clear_pending_set_time();

private:
    redis::string_wrapper m_pending_set_time;
};

// A bridge has lost its wired uplink: its node's parent is another node. The
// alarm is raised by the tick once the condition has held for more than
// constants::bridge_eth_down::time_before_generate; the start of the condition
// is kept in the record.
class bridge_eth_down : public context_rule {
public:
    bridge_eth_down(context::accessor& context, events_distributor& distributor,
                    data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    // Looks only at the bridges whose condition is pending.
    void on_periodic_update(const timestamp& t) override;

private:
    watched_anchors m_pending;
};

} // namespace orv::events
