#pragma once

#include "events/site/lsb_rule.h"

namespace orv::events {

// Raises LSB_STOPPED when every synchronisation master of a sublocation has
// stopped, ending a raised LSB_STARTED. An unknown anchor or node is passed
// over.
class lsb_stopped : public lsb_rule {
public:
    lsb_stopped(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

protected:
    bool agrees(master_state state) const override;
};

} // namespace orv::events
