#pragma once

#include "events/context_rule.h"
#include "events/watched_anchors.h"

namespace orv::events {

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
