#pragma once

#include "context/events/event_record.h"
#include "events/rule.h"

namespace orv::context {
class accessor;
}
namespace orv::utils {
class logger;
}

namespace orv::events {

class events_distributor;

// Keeps what every rule needs; the tick does nothing unless a rule overrides it.
class base_rule : public rule {
public:
    // The severity is the kind's own, from the table of event records.
    base_rule(context::accessor& context, events_distributor& distributor, utils::logger& logger,
              event_type type);
    base_rule(context::accessor& context, events_distributor& distributor, utils::logger& logger,
              event_type type, event_severity severity);

    event_type get_event_type() const override;
    event_severity get_event_severity() const override;
    const std::string& get_event_name() const override;
    void on_periodic_update(const utils::timestamp& t) override;

    context::accessor& get_context() const { return m_context; }
    events_distributor& get_events_distributor() const { return m_events_distributor; }
    utils::logger& get_logger() const { return m_logger; }
    // The record of this rule's kind for a subject (none for the server's kinds).
    context::events::event_record make_record(const std::string& owner_uid = std::string()) const;

private:
    context::accessor& m_context;
    events_distributor& m_events_distributor;
    utils::logger& m_logger;
    event_type m_event_type;
    event_severity m_event_severity;
};

} // namespace orv::events
