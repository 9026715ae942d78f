#pragma once

#include "context/events/event_record.h"
#include "events/context_rule.h"
#include "events/watched_anchors.h"
#include "redis/wrappers/timestamp_wrapper.h"

namespace orv::events {

// The record of UNRESPONSIVE_NODE: the common fields, and whether and since
// when the anchor is unresponsive.
class unresponsive_node_record : public context::events::event_record {
public:
    unresponsive_node_record(const std::string& anchor_uid, redis::context& redis_context, context::accessor& context);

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

// Raises UNRESPONSIVE_NODE for an anchor that has stayed unresponsive for
// longer than constants::unresponsive_node::time_of_unresponsive, unless its
// whole site is reported disconnected. The countdown lives in the record.
class unresponsive_node : public context_rule {
public:
    unresponsive_node(context::accessor& context, events_distributor& distributor,
                      data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    // Judges the unresponsive anchors again, so that the time limit is noticed
    // without updates. A responsive anchor changes only through an update.
    void on_periodic_update(const timestamp& t) override;

private:
    // Judges the anchor at t; true while time alone can change its state (it
    // is unresponsive and its alarm is not raised, or its site is disconnected).
    bool judge(const context::anchor& anchor, const timestamp& t);

    watched_anchors m_counting;
};

} // namespace orv::events
