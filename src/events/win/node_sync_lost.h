#pragma once

#include "events/context_rule.h"

namespace orv::events {

// An anchor's node has lost synchronisation: it reports the sync-frame address
// "0000" or a sync-frame value of 0.
class node_sync_lost : public context_rule {
public:
    node_sync_lost(context::accessor& context, events_distributor& distributor,
                   data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
};

} // namespace orv::events
