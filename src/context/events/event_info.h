#pragma once

#include "context/events/event_type.h"
#include "utils/timestamp.h"

#include <string>

namespace orv::context::events {

// The persistent record of one event instance: whether it is raised, under
// which identifier and since when. Nothing is kept in memory; every call
// reads or writes Redis.
class event_info {
public:
    using event_id = std::string;
    using event_type = orv::events::event_type;
    using timestamp = utils::timestamp;

    virtual ~event_info() = default;

    // Deletes the record; it must not be raised.
    virtual void remove() = 0;
    virtual event_type get_type() const = 0;
    virtual void set(const event_id& id, const timestamp& raise_time) = 0;
    virtual void clear() = 0;
    virtual bool is_raised() const = 0;
    // The record must be raised.
    virtual event_id get_id() const = 0;
    // The record must be raised.
    virtual void set_raise_time(const timestamp& raise_time) = 0;
    // The record must be raised.
    virtual timestamp get_raise_time() const = 0;
};

} // namespace orv::context::events
