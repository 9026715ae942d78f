/*
 * Gives context events generators a handler that does nothing for every kind of context change, so
 * each generator overrides only the changes it reacts to. The constructor builds the base
 * generator with the given type and severity. It then registers the object with the data
 * synchronizer, which afterwards calls these handlers with the changed object and the time of the
 * change. Each handler here ignores all of its arguments.
 */
#include "events/context_events_generator.h"

#include "data_synchronization/data_synchronizer.h"

namespace orv::events {

context_events_generator::context_events_generator(context::accessor& context, events_distributor& distributor,
                                                   data_synchronization::data_synchronizer& data_synchronizer,
                                                   utils::logger& logger, event_type type,
                                                   event_severity severity)
    : base_events_generator(context, distributor, logger, type, severity) {
    // Registration happens in the constructor, after the base is built, so every generator is
    // subscribed from the moment it exists and no separate call is needed.
    data_synchronizer.add_subscriber(*this);
}

void context_events_generator::on_anchor_update_after(const context::anchor&, const timestamp&) {}
void context_events_generator::on_anchor_delete_before(const context::anchor&, const timestamp&) {}
void context_events_generator::on_trackable_update_after(const context::trackable&, const timestamp&) {}
void context_events_generator::on_trackable_delete_before(const context::trackable&, const timestamp&) {}
void context_events_generator::on_node_announce(const context::anchor&, const timestamp&) {}
// The heartbeat's flag is ignored here along with the anchor and the time.
void context_events_generator::on_heartbeat(const context::anchor&, bool, const timestamp&) {}
void context_events_generator::on_bat_parameter_received(const context::node&, const timestamp&) {}
void context_events_generator::on_node_delete_before(const context::node&, const timestamp&) {}
void context_events_generator::on_location_update_after(const context::location&, const timestamp&) {}
void context_events_generator::on_location_delete_before(const context::location&, const timestamp&) {}
// The delete_after handlers get only the removed object's uid, not the object.
void context_events_generator::on_location_delete_after(const std::string&, const timestamp&) {}
void context_events_generator::on_sublocation_update_after(const context::sublocation&, const timestamp&) {}
void context_events_generator::on_sublocation_delete_before(const context::sublocation&, const timestamp&) {}
void context_events_generator::on_sublocation_delete_after(const std::string&, const timestamp&) {}
void context_events_generator::on_tdoa_settings_update_after(const context::tdoa_settings&, const timestamp&) {}
void context_events_generator::on_tdoa_settings_delete_before(const context::tdoa_settings&, const timestamp&) {}
void context_events_generator::on_tdoa_schedule_update_after(const context::tdoa_schedule&, const timestamp&) {}
void context_events_generator::on_tdoa_schedule_delete_before(const context::tdoa_schedule&, const timestamp&) {}
// The network settings handlers are empty like the rest; their signatures only wrap across two
// lines.
void context_events_generator::on_network_settings_update_after(const context::network_settings&,
                                                                const timestamp&) {}
void context_events_generator::on_network_settings_delete_before(const context::network_settings&,
                                                                 const timestamp&) {}
void context_events_generator::on_module_update_after(const context::module&, const timestamp&) {}
void context_events_generator::on_module_delete_before(const context::module&, const timestamp&) {}
// These two notifications carry only the time and no changed object.
void context_events_generator::on_modules_info_updated(const timestamp&) {}
void context_events_generator::on_system_resources_updated(const timestamp&) {}

} // namespace orv::events
