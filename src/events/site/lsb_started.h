#pragma once

#include "events/site/lsb_rule.h"

namespace orv::events {

// Sends LSB_STARTED when every synchronisation master of a sublocation runs
// again, ending a raised LSB_STOPPED (the paired event carries its uid). An
// unknown anchor or node counts as a master that does not run.
class lsb_started : public lsb_rule {
public:
    lsb_started(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    // A raised LSB_STARTED ends with its site.
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;

protected:
    bool agrees(master_state state) const override;
};

} // namespace orv::events
