#include "events/context_rule.h"

#include "data_synchronization/data_synchronizer.h"

namespace orv::events {

context_rule::context_rule(context::accessor& context, events_distributor& distributor,
                           data_synchronization::data_synchronizer& data_synchronizer,
                           utils::logger& logger, event_type type,
                           event_severity severity)
    : base_rule(context, distributor, logger, type, severity) {
    data_synchronizer.add_subscriber(*this);
}

void context_rule::on_anchor_update_after(const context::anchor&, const timestamp&) {}
void context_rule::on_anchor_delete_before(const context::anchor&, const timestamp&) {}
void context_rule::on_trackable_update_after(const context::trackable&, const timestamp&) {}
void context_rule::on_trackable_delete_before(const context::trackable&, const timestamp&) {}
void context_rule::on_node_announce(const context::anchor&, const timestamp&) {}
void context_rule::on_heartbeat(const context::anchor&, bool, const timestamp&) {}
void context_rule::on_bat_parameter_received(const context::node&, const timestamp&) {}
void context_rule::on_node_delete_before(const context::node&, const timestamp&) {}
void context_rule::on_location_update_after(const context::location&, const timestamp&) {}
void context_rule::on_location_delete_before(const context::location&, const timestamp&) {}
void context_rule::on_location_delete_after(const std::string&, const timestamp&) {}
void context_rule::on_sublocation_update_after(const context::sublocation&, const timestamp&) {}
void context_rule::on_sublocation_delete_before(const context::sublocation&, const timestamp&) {}
void context_rule::on_sublocation_delete_after(const std::string&, const timestamp&) {}
void context_rule::on_tdoa_settings_update_after(const context::tdoa_settings&, const timestamp&) {}
void context_rule::on_tdoa_settings_delete_before(const context::tdoa_settings&, const timestamp&) {}
void context_rule::on_tdoa_schedule_update_after(const context::tdoa_schedule&, const timestamp&) {}
void context_rule::on_tdoa_schedule_delete_before(const context::tdoa_schedule&, const timestamp&) {}
void context_rule::on_network_settings_update_after(const context::network_settings&,
                                                                const timestamp&) {}
void context_rule::on_network_settings_delete_before(const context::network_settings&,
                                                                 const timestamp&) {}
void context_rule::on_module_update_after(const context::module&, const timestamp&) {}
void context_rule::on_module_delete_before(const context::module&, const timestamp&) {}
void context_rule::on_modules_info_updated(const timestamp&) {}
void context_rule::on_system_resources_updated(const timestamp&) {}

} // namespace orv::events
