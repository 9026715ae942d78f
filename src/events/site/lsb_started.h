#pragma once

#include "events/site/lsb_rule.h"

namespace orv::events {

// Sends LSB_STARTED when every synchronisation master of a sublocation runs
// again, ending a raised LSB_STOPPED (the paired event carries its uid).
class lsb_started : public lsb_rule {
public:
    lsb_started(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                     const timestamp& t) override;
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;
};

} // namespace orv::events
