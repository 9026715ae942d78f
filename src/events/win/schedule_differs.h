#pragma once

#include "events/context_rule.h"

namespace orv::events {

// The TDOA schedule items an anchor's node reports differ from the items of
// the project's active schedule that start at this anchor. Items are compared
// as (node id, slot, section, dimension, edg type, margin).
class schedule_differs : public context_rule {
public:
    schedule_differs(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    // Re-judges every anchor of the settings' project.
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override;
    // Re-judge the projects whose active schedule this is.
    void on_tdoa_schedule_update_after(const context::tdoa_schedule& schedule, const timestamp& t) override;
    void on_tdoa_schedule_delete_before(const context::tdoa_schedule& schedule, const timestamp& t) override;
};

} // namespace orv::events
