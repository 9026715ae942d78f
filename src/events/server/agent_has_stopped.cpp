/*
 * Sends the agent's stop event from the destructor. It builds the stop and start event records and
 * passes them to distribute_paired with the set verb, for the server subject, at the current time.
 */
#include "events/server/agent_has_stopped.h"

#include "context/accessor.h"
#include "context/events/event_record.h"
#include "events/events_distributor.h"
#include "utils/logger.h"

namespace orv::events {

agent_has_stopped::agent_has_stopped(context::accessor& context, events_distributor& distributor,
                                     utils::logger& logger)
    : base_rule(context, distributor, logger, AGENT_HAS_STOPPED) {}

agent_has_stopped::~agent_has_stopped() {
    // All the work sits inside try because a destructor must not throw; any failure is logged and
    // destruction continues.
    try {
        auto& events = get_context().get_events();
        auto stopped = context::events::make_event_record<context::events::event_record_of<AGENT_HAS_STOPPED>>(
            events);
        auto started = context::events::make_event_record<context::events::event_record_of<AGENT_HAS_STARTED>>(
            events);
        get_events_distributor().distribute_paired(event_verb::set, event_subject::server(), stopped, started,
                                                   get_event_severity(), utils::timestamp::current_time());
    } catch (...) {
        get_logger().log_exception("Cannot send the agent's stop event");
    }
}

} // namespace orv::events
