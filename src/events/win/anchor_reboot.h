#pragma once

#include "events/context_rule.h"

namespace orv::events {

// Sends a one-shot event for every announcement of an anchor's node.
class anchor_reboot : public context_rule {
public:
    anchor_reboot(context::accessor& context, events_distributor& distributor,
                  data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    // The anchor must have a MAC.
    void on_node_announce(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
};

} // namespace orv::events
