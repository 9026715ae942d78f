#pragma once

#include "events/context_rule.h"
#include "events/watched_anchors.h"

namespace orv::events {

// A TDOA bias of an anchor's node moved more than
// constants::tdoa_bias_change::delta_bias_mm away from its reference. The
// references are kept per neighbour address in the record's bias hash; the
// tick clears the alarm after constants::tdoa_bias_change::time_of_alarming.
class tdoa_bias_change : public context_rule {
public:
    tdoa_bias_change(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    void on_periodic_update(const timestamp& t) override;

private:
    watched_anchors m_raised;
};

} // namespace orv::events
