#pragma once

#include "data_synchronization/context_updates_subscriber.h"
#include "events/base_rule.h"

namespace orv::data_synchronization {
class data_synchronizer;
}

namespace orv::events {

// A rule that watches the site context. It registers with the data synchronizer
// when built, so rules hear every change in the order they were built. Every
// callback does nothing; a rule overrides what it watches.
class context_rule : public base_rule,
                                 public data_synchronization::context_updates_subscriber {
public:
    using timestamp = utils::timestamp;

    context_rule(context::accessor& context, events_distributor& distributor,
                 data_synchronization::data_synchronizer& data_synchronizer,
                 utils::logger& logger, event_type type, event_severity severity);

    void on_anchor_update_after(const context::anchor& anchor, const timestamp& t) override;
    void on_anchor_delete_before(const context::anchor& anchor, const timestamp& t) override;
    void on_trackable_update_after(const context::trackable& trackable, const timestamp& t) override;
    void on_trackable_delete_before(const context::trackable& trackable, const timestamp& t) override;
    void on_node_announce(const context::anchor& anchor, const timestamp& t) override;
    void on_heartbeat(const context::anchor& anchor, bool synchronised, const timestamp& t) override;
    void on_bat_parameter_received(const context::node& node, const timestamp& t) override;
    void on_node_delete_before(const context::node& node, const timestamp& t) override;
    void on_location_update_after(const context::location& location, const timestamp& t) override;
    void on_location_delete_before(const context::location& location, const timestamp& t) override;
    void on_location_delete_after(const std::string& location_uid, const timestamp& t) override;
    void on_sublocation_update_after(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_before(const context::sublocation& sublocation, const timestamp& t) override;
    void on_sublocation_delete_after(const std::string& sublocation_uid, const timestamp& t) override;
    void on_tdoa_settings_update_after(const context::tdoa_settings& settings, const timestamp& t) override;
    void on_tdoa_settings_delete_before(const context::tdoa_settings& settings, const timestamp& t) override;
    void on_tdoa_schedule_update_after(const context::tdoa_schedule& schedule, const timestamp& t) override;
    void on_tdoa_schedule_delete_before(const context::tdoa_schedule& schedule, const timestamp& t) override;
    void on_network_settings_update_after(const context::network_settings& settings, const timestamp& t) override;
    void on_network_settings_delete_before(const context::network_settings& settings,
                                           const timestamp& t) override;
    void on_module_update_after(const context::module& module, const timestamp& t) override;
    void on_module_delete_before(const context::module& module, const timestamp& t) override;
    void on_modules_info_updated(const timestamp& t) override;
    void on_system_resources_updated(const timestamp& t) override;
};

} // namespace orv::events
