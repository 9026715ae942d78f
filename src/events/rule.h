#pragma once

#include "context/events/event_type.h"
#include "utils/noncopyable.h"
#include "utils/timestamp.h"

#include <string>

namespace orv::events {

// A monitoring rule: it knows its event kind and default severity and may be
// ticked once a second.
class rule : utils::noncopyable {
public:
    virtual ~rule() = default;

    virtual event_type get_event_type() const = 0;
    virtual event_severity get_event_severity() const = 0;
    virtual const std::string& get_event_name() const = 0;
    virtual void on_periodic_update(const utils::timestamp& t) = 0;
};

} // namespace orv::events
