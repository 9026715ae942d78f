/*
 * Builds a rule that holds base_rule's state and also subscribes itself to the data synchronizer.
 * The four-argument form takes the severity from the record table for the type and delegates to
 * the five-argument form.
 */
#include "events/context_rule.h"

#include "data_synchronization/data_synchronizer.h"

namespace orv::events {

context_rule::context_rule(context::accessor& context, events_distributor& distributor,
                           data_synchronization::data_synchronizer& data_synchronizer, utils::logger& logger,
                           event_type type)
    : context_rule(context, distributor, data_synchronizer, logger, type,
                   context::events::record_kind(type).severity) {}

context_rule::context_rule(context::accessor& context, events_distributor& distributor,
                           data_synchronization::data_synchronizer& data_synchronizer,
                           utils::logger& logger, event_type type,
                           event_severity severity)
    : base_rule(context, distributor, logger, type, severity) {
    // Only the five-argument constructor subscribes, and the four-argument one delegates here, so
    // each rule is subscribed exactly once.
    data_synchronizer.add_subscriber(*this);
}

} // namespace orv::events
