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
};

} // namespace orv::events
