#pragma once

#include "events/site/lsb_rule.h"

namespace orv::events {

// Raises LSB_STOPPED when every synchronisation master of a sublocation has
// stopped, ending a raised LSB_STARTED.
class lsb_stopped : public lsb_rule {
public:
    lsb_stopped(context::accessor& context, events_distributor& distributor,
                data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void recalculate(const context::sublocation& sublocation, const context::tdoa_settings& settings,
                     const timestamp& t) override;
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;
};

} // namespace orv::events
