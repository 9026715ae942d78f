#pragma once

#include "context/events/event_info.h"
#include "context/events/event_type.h"
#include "utils/noncopyable.h"
#include "utils/timestamp.h"

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <string>

namespace orv::context {
class module;
class node;
class trackable;
class anchor;
class sublocation;
} // namespace orv::context

namespace orv::events {

// The single place where an event changes state and leaves the agent. Send is a
// one-shot event, set raises or refreshes, clear ends a raised event. Paired
// events couple an "on" record (set_event_info) with an "off" record
// (clear_event_info): sending one ends the other.
class events_distributor : utils::noncopyable {
public:
    using event_info = context::events::event_info;
    using timestamp = utils::timestamp;
    using connection = boost::signals2::connection;

    struct battery_level {
        int mv = 0; // battery voltage
        int pr = 0; // battery percentage

        friend bool operator==(const battery_level& a, const battery_level& b) {
            return a.mv == b.mv && a.pr == b.pr;
        }
        friend bool operator!=(const battery_level& a, const battery_level& b) { return !(a == b); }
    };
    using optional_battery_level = boost::optional<battery_level>;

    // Called when a paired sublocation event was cleared by its "off" event,
    // while the "on" record is still raised.
    using sublocation_paired_event_clear_slot =
        std::function<void(const context::sublocation& sublocation, event_info& set_event_info,
                           event_info& clear_event_info, const timestamp& t)>;

    virtual ~events_distributor() = default;

    virtual void send_server_event(event_info& info, event_severity severity, const timestamp& t) = 0;
    virtual void set_server_event(event_info& info, event_severity severity, const timestamp& t,
                                  const std::string& message) = 0;
    virtual void clear_server_event(event_info& info, event_severity severity, const timestamp& t) = 0;
    virtual void set_paired_server_event(event_info& set_event_info, event_info& clear_event_info,
                                         event_severity severity, const timestamp& t) = 0;
    virtual void clear_paired_server_event(event_info& set_event_info, event_info& clear_event_info,
                                           event_severity severity, const timestamp& t) = 0;

    virtual void send_event(const context::module& module, event_info& info, event_severity severity,
                            const timestamp& t) = 0;
    virtual void set_event(const context::module& module, event_info& info, event_severity severity,
                           const timestamp& t) = 0;
    virtual void clear_event(const context::module& module, event_info& info, event_severity severity,
                             const timestamp& t) = 0;

    virtual void send_event(const context::node& node, event_info& info, event_severity severity,
                            const timestamp& t, const optional_battery_level& battery) = 0;
    virtual void send_event(const context::trackable& trackable, event_info& info,
                            event_severity severity, const timestamp& t,
                            const optional_battery_level& battery) = 0;
    virtual void send_event(const context::anchor& anchor, event_info& info, event_severity severity,
                            const timestamp& t, const optional_battery_level& battery) = 0;
    virtual void set_event(const context::anchor& anchor, event_info& info, event_severity severity,
                           const timestamp& t, const std::string& message) = 0;
    virtual void clear_event(const context::anchor& anchor, event_info& info, event_severity severity,
                             const timestamp& t, const std::string& message) = 0;

    virtual void send_event(const context::sublocation& sublocation, event_info& info,
                            event_severity severity, const timestamp& t, const std::string& message) = 0;
    virtual void set_event(const context::sublocation& sublocation, event_info& info,
                           event_severity severity, const timestamp& t, const std::string& message) = 0;
    virtual void clear_event(const context::sublocation& sublocation, event_info& info,
                             event_severity severity, const timestamp& t, const std::string& message) = 0;
    virtual void set_paired_event(const context::sublocation& sublocation, event_info& set_event_info,
                                  event_info& clear_event_info, event_severity severity,
                                  const timestamp& t, const std::string& message) = 0;
    virtual void clear_paired_event(const context::sublocation& sublocation, event_info& set_event_info,
                                    event_info& clear_event_info, event_severity severity,
                                    const timestamp& t, const std::string& message) = 0;

    // Adds the slot after those connected before.
    virtual connection do_on_sublocation_paired_event_clear(const sublocation_paired_event_clear_slot& slot) = 0;
};

} // namespace orv::events
