#pragma once

#include "events/context_rule.h"
#include "events/watched_anchors.h"

namespace orv::events {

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
