#pragma once

#include "events/context_rule.h"

namespace orv::events {

// Sends NODE_REPORT whenever an anchor's node reports another hardware or
// software version than the one last sent.
class node_report : public context_rule {
public:
    node_report(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
};

} // namespace orv::events
