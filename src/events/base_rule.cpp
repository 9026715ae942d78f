/*
 * Holds the references and the event kind that every rule uses. The four-argument constructor
 * delegates to the five-argument one, taking the severity from the record table for that type.
 */
#include "events/base_rule.h"

#include "context/accessor.h"

namespace orv::events {

base_rule::base_rule(context::accessor& context, events_distributor& distributor, utils::logger& logger,
                     event_type type)
    : base_rule(context, distributor, logger, type, context::events::record_kind(type).severity) {}

base_rule::base_rule(context::accessor& context, events_distributor& distributor,
                     utils::logger& logger, event_type type, event_severity severity)
    : m_context(context), m_events_distributor(distributor), m_logger(logger), m_event_type(type),
      m_event_severity(severity) {}

event_type base_rule::get_event_type() const { return m_event_type; }
event_severity base_rule::get_event_severity() const { return m_event_severity; }
const std::string& base_rule::get_event_name() const { return to_string(m_event_type); }
// The default tick ignores its time; a rule with periodic work overrides it.
void base_rule::on_periodic_update(const utils::timestamp&) {}

context::events::event_record base_rule::make_record(const std::string& owner_uid) const {
    const auto& events = m_context.get_events();
    // Builds the record on the events store's Redis and context handles, keyed by the owner uid
    // and this rule's type; the empty default owner is used for the server's kinds.
    return context::events::event_record(owner_uid, m_event_type, events.get_redis_context(), events.get_context());
}

} // namespace orv::events
