#pragma once

#include "data_synchronization/context_updates_subscriber.h"
#include "events/base_rule.h"

namespace orv::data_synchronization {
class data_synchronizer;
}

namespace orv::events {

// A rule that watches the site context. It registers with the data synchronizer
// when built, so rules hear every change in the order they were built. Every
// callback does nothing here; a rule overrides only the ones it watches.
class context_rule : public base_rule, public data_synchronization::context_updates_subscriber {
public:
    using timestamp = utils::timestamp;

    // The severity is the kind's own, from the table of event records.
    context_rule(context::accessor& context, events_distributor& distributor,
                 data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger,
                 event_type type);
    context_rule(context::accessor& context, events_distributor& distributor,
                 data_synchronization::data_synchronizer& data_synchronizer,
                 utils::logger& logger, event_type type, event_severity severity);

    void on_anchor_update_after(const context::anchor&, const timestamp&) override {}
    void on_anchor_delete_before(const context::anchor&, const timestamp&) override {}
    void on_trackable_update_after(const context::trackable&, const timestamp&) override {}
    void on_trackable_delete_before(const context::trackable&, const timestamp&) override {}
    void on_node_announce(const context::anchor&, const timestamp&) override {}
    void on_heartbeat(const context::anchor&, bool, const timestamp&) override {}
    void on_bat_parameter_received(const context::node&, const timestamp&) override {}
    void on_node_delete_before(const context::node&, const timestamp&) override {}
    void on_location_update_after(const context::location&, const timestamp&) override {}
    void on_location_delete_before(const context::location&, const timestamp&) override {}
    void on_location_delete_after(const std::string&, const timestamp&) override {}
    void on_sublocation_update_after(const context::sublocation&, const timestamp&) override {}
    void on_sublocation_delete_before(const context::sublocation&, const timestamp&) override {}
    void on_sublocation_delete_after(const std::string&, const timestamp&) override {}
    void on_tdoa_settings_update_after(const context::tdoa_settings&, const timestamp&) override {}
    void on_tdoa_settings_delete_before(const context::tdoa_settings&, const timestamp&) override {}
    void on_tdoa_schedule_update_after(const context::tdoa_schedule&, const timestamp&) override {}
    void on_tdoa_schedule_delete_before(const context::tdoa_schedule&, const timestamp&) override {}
    void on_network_settings_update_after(const context::network_settings&, const timestamp&) override {}
    void on_network_settings_delete_before(const context::network_settings&, const timestamp&) override {}
    void on_module_update_after(const context::module&, const timestamp&) override {}
    void on_module_delete_before(const context::module&, const timestamp&) override {}
    void on_modules_info_updated(const timestamp&) override {}
    void on_system_resources_updated(const timestamp&) override {}
};

} // namespace orv::events
