#pragma once

#include "clients/config.h"
#include "events/context_rule.h"

namespace orv::events {

// Raises DEVICE_LOW_BATTERY for an anchor whose node reports a low battery or
// a percentage at or below the configured set level, and clears it once the
// percentage is above the configured clear level (or unknown and the node's
// low-battery flag is off). Between the two levels the event keeps its state.
class device_low_battery : public context_rule {
public:
    using levels = config::events_t::device_low_battery_t;

    device_low_battery(context::accessor& context, events_distributor& distributor,
                       data_synchronization::data_synchronizer& synchronizer, utils::logger& logger,
                       const levels& config);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;

private:
    const levels& m_config;
};

} // namespace orv::events
