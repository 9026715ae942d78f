#pragma once

#include "events/context_rule.h"

namespace orv::events {

// A TDOA bias of an anchor's node lies outside the window from
// constants::tdoa_bias_exceeds_threshold::min_bias_mm to max_bias_mm (limits
// included in the window).
class tdoa_bias_exceeds_threshold : public context_rule {
public:
    tdoa_bias_exceeds_threshold(context::accessor& context, events_distributor& distributor,
                                data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
};

} // namespace orv::events
