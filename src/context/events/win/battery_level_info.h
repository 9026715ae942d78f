#pragma once

#include "context/events/event_record.h"
#include "redis/wrappers/optional_int_wrapper.h"

#include <boost/optional.hpp>

namespace orv::context::events {

// Battery level reports of a device: an anchor, a trackable or a node, keyed by
// that subject's uid. Remembers the last reported percentage.
class battery_level_info : public event_record {
public:
    battery_level_info(const std::string& owner_uid, redis::context& redis_context, accessor& context);

    // "pr": nothing when never written.
    boost::optional<int> get_pr() const;
    void set_pr(const boost::optional<int>& pr);

private:
    redis::optional_int_wrapper m_pr;
};

} // namespace orv::context::events
