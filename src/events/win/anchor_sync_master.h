#pragma once

#include "events/context_rule.h"

namespace orv::events {

// An anchor's role as synchronisation master does not match the TDOA settings
// of its project: listed as a master but synchronised to another node, or not
// listed but synchronised to itself.
class anchor_sync_master : public context_rule {
public:
    anchor_sync_master(context::accessor& context, events_distributor& distributor,
                       data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    // Re-judges every anchor of the settings' project.
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override;
};

} // namespace orv::events
