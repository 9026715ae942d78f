#pragma once

#include "context/events/event_record.h"
#include "context/events/event_type.h"
#include "events/event_subject.h"
#include "utils/noncopyable.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <string>
#include <utility>

namespace orv::events {

enum class event_verb { send, set, clear };

// The single place where an event changes state and leaves the agent: a verb
// on a subject and its record. Paired events couple an "on" record with an
// "off" record: sending one ends the other.
class events_distributor : utils::noncopyable {
public:
    using event_record = context::events::event_record;
    using timestamp = utils::timestamp;
    using connection = boost::signals2::connection;

    struct battery_reading {
        int mv = 0; // battery voltage
        int pr = 0; // battery percentage

        friend bool operator==(const battery_reading& a, const battery_reading& b) {
            return a.mv == b.mv && a.pr == b.pr;
        }
        friend bool operator!=(const battery_reading& a, const battery_reading& b) { return !(a == b); }
    };
    using optional_battery_reading = boost::optional<battery_reading>;

    // Called when a paired sublocation event was cleared by its "off" event,
    // while the "on" record is still raised.
    using sublocation_paired_event_clear_slot =
        std::function<void(const context::sublocation& sublocation, event_record& on_record,
                           event_record& off_record, const timestamp& t)>;

    virtual ~events_distributor() = default;

    // Send is a one-shot event; set raises a record or refreshes a raised one
    // (an anchor's alarm list gains the kind); clear ends a raised record (the
    // alarm list loses it). The message goes into the event's data when not
    // empty; the battery level only into a node's, trackable's or anchor's.
    struct event_extras {
        event_extras() = default;
        event_extras(std::string message_) : message(std::move(message_)) {}
        event_extras(std::string message_, optional_battery_reading battery_)
            : message(std::move(message_)), battery(std::move(battery_)) {}

        std::string message;
        optional_battery_reading battery;
    };

    void distribute(event_verb verb, const event_subject& subject, event_record& record, event_severity severity,
                    const timestamp& t, const event_extras& extras = {}) {
        do_distribute(verb, subject, record, severity, t, extras);
    }
    // A paired event: set raises or refreshes on_record and ends
    // off_record; clear sends off_record under the id of a raised
    // on_record (a new id otherwise) and ends on_record. Send is no
    // paired verb and throws.
    void distribute_paired(event_verb verb, const event_subject& subject, event_record& on_record,
                           event_record& off_record, event_severity severity, const timestamp& t,
                           const event_extras& extras = {}) {
        do_distribute_paired(verb, subject, on_record, off_record, severity, t, extras);
    }

    // Adds the slot after those connected before.
    virtual connection do_on_sublocation_paired_event_clear(const sublocation_paired_event_clear_slot& slot) = 0;

protected:
    virtual void do_distribute(event_verb verb, const event_subject& subject, event_record& record,
                               event_severity severity, const timestamp& t, const event_extras& extras) = 0;
    virtual void do_distribute_paired(event_verb verb, const event_subject& subject, event_record& on_record,
                                      event_record& off_record, event_severity severity, const timestamp& t,
                                      const event_extras& extras) = 0;
};

} // namespace orv::events
