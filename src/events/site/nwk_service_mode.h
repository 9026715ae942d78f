#pragma once

#include "events/context_rule.h"

#include <set>
#include <string>

#include <string>

namespace orv::events {

// Raises NWK_SERVICE_MODE for a sublocation while its project's network is in
// service mode and the sublocation holds at least one battery-powered anchor.
class nwk_service_mode : public context_rule {
public:
    nwk_service_mode(context::accessor& context, events_distributor& distributor,
                     data_synchronization::data_synchronizer& synchronizer, utils::logger& logger);

    void on_network_settings_update_after(const context::network_settings& settings, const timestamp& t) override;
    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;
    // Judges every project with network settings again, so that the end of a
    // service-mode period is noticed.
    void on_periodic_update(const timestamp& t) override;

    // Enabled, with a start time and a duration, and t not past the end.
    static bool is_in_service_mode(const context::network_settings& settings, const timestamp& t);
    bool has_battery_anchors(const context::sublocation& sublocation);
    void recalculate_event(const context::sublocation& sublocation, const context::network_settings& settings,
                           const timestamp& t);

private:
    void set_event(const context::sublocation& sublocation, const timestamp& t);
    void clear_event(const context::sublocation& sublocation, const timestamp& t);

    // The sites whose alarm this rule raised or found raised.
    std::set<std::string> m_raised;
    bool m_judged_all = false;
};

} // namespace orv::events
