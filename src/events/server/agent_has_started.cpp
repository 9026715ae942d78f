/*
 * Sends the agent's start event at construction. It builds the stop and start event records and
 * passes both to distribute_paired with the clear verb, for the server subject, stamped with the
 * current time.
 */
#include "events/server/agent_has_started.h"

#include "context/accessor.h"
#include "context/events/event_record.h"
#include "events/events_distributor.h"

namespace orv::events {

agent_has_started::agent_has_started(context::accessor& context, events_distributor& distributor,
                                     utils::logger& logger)
    : base_rule(context, distributor, logger, AGENT_HAS_STARTED) {
    auto stopped = context::events::make_event_record<context::events::event_record_of<AGENT_HAS_STOPPED>>(
        context.get_events());
    auto started = context::events::make_event_record<context::events::event_record_of<AGENT_HAS_STARTED>>(
        context.get_events());
    // Nothing here catches an exception from distribution, so it escapes the constructor.
    distributor.distribute_paired(event_verb::clear, event_subject::server(), stopped, started, get_event_severity(),
                                  utils::timestamp::current_time());
}

} // namespace orv::events
